// Colours and the palette, a colour read from a manifest's text, and the
// contrast between two colours.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestro {

struct color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const color&, const color&) = default;
};

// R from bits 16-23, G from 8-15, B from 0-7; alpha 255.
constexpr color rgb(std::uint32_t v) {
  return color{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
               static_cast<std::uint8_t>(v), 255};
}

inline constexpr color bg = rgb(0x10131a);
inline constexpr color panel = rgb(0x1a1f2b);
inline constexpr color edge = rgb(0x2a3142);
inline constexpr color ink = rgb(0xe8eaf0);
inline constexpr color dim = rgb(0x9aa3b5);
inline constexpr color good = rgb(0x4cc38a);
inline constexpr color warn = rgb(0xe5b450);
inline constexpr color bad = rgb(0xff6b6b);
inline constexpr color white = rgb(0xffffff);

// The accent text as a colour: six hex digits, optionally after "#"; any
// unsigned hexadecimal number of at most 32 bits is read, and its low 24 bits
// count. Nothing for anything else.
std::optional<color> parseAccent(std::string_view s);

// The contrast ratio of two opaque colours, from 1 to 21, as the Web Content
// Accessibility Guidelines define it: text wants 4.5 against what it stands on.
double contrast(color a, color b);

} // namespace kestro

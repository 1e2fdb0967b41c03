// Colours and the palette.
#pragma once
#include <cstdint>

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

} // namespace kestro

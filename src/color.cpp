/*
 * Parses accent colours and measures contrast through relative luminance, which ignores alpha.
 */
#include "color.h"

#include <algorithm>
#include <cmath>

namespace kestro {

namespace {

// The relative luminance of an sRGB colour.
double luminance(color c) {
  auto channel = [](std::uint8_t v) {
    const double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

} // namespace

std::optional<color> parseAccent(std::string_view s) {
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
    // Checked at each digit, so v can't wrap however long the text; leading zeros pass.
    if (v > 0xffffffffu) return std::nullopt;
  }
  // Short text is not expanded: "abc" gives 0x000abc, and "ff102030" drops its ff.
  return rgb(static_cast<std::uint32_t>(v & 0xffffff));
}

double contrast(color a, color b) {
  const double la = luminance(a), lb = luminance(b);
  // Argument order doesn't matter: white and black give 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace kestro

// Small text helpers shared by the modules that read other programs' output.
#pragma once
#include <string>
#include <string_view>

namespace kestro {

// Whether c has the Unicode White_Space property.
constexpr bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// The length in bytes of the white-space character that starts at s[i], 0
// when none does. Every one of them takes at most three bytes of UTF-8.
inline std::size_t spaceAt(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t j) -> char32_t { return j < s.size() ? static_cast<unsigned char>(s[j]) : 0; };
  auto more = [&](std::size_t j) { return (b(j) & 0xc0) == 0x80; };
  char32_t c = b(i);
  if (i >= s.size()) return 0;
  if (c < 0x80) return isSpace(c) ? 1 : 0;
  if ((c >> 5) == 6 && more(i + 1)) return isSpace(((c & 0x1f) << 6) | (b(i + 1) & 0x3f)) ? 2 : 0;
  if ((c >> 4) == 14 && more(i + 1) && more(i + 2))
    return isSpace(((c & 0x0f) << 12) | ((b(i + 1) & 0x3f) << 6) | (b(i + 2) & 0x3f)) ? 3 : 0;
  return 0;
}

// s without white space (Unicode's, a no-break space included) at either end.
inline std::string trim(std::string_view s) {
  std::size_t n;
  while (!s.empty() && (n = spaceAt(s, 0)) > 0) s.remove_prefix(n);
  // UTF-8 never starts a character inside another, so the last one is the
  // one whose start makes a white-space character reaching the end.
  for (bool more = true; more && !s.empty();) {
    more = false;
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      if (spaceAt(s, s.size() - len) == len) {
        s.remove_suffix(len);
        more = true;
        break;
      }
    }
  }
  return std::string(s);
}

// Whether s is well-formed UTF-8: no stray or missing continuation byte, no
// overlong form, no surrogate, nothing past U+10FFFF.
constexpr bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = [&](std::size_t j) { return static_cast<unsigned char>(s[j]); };
    const unsigned c = b(i);
    std::size_t len = c < 0x80 ? 1 : c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t j = 1; j < len; ++j)
      if ((b(i + j) & 0xc0) != 0x80) return false;
    // The second byte's range that rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    if ((c == 0xe0 && b(i + 1) < 0xa0) || (c == 0xed && b(i + 1) > 0x9f) || (c == 0xf0 && b(i + 1) < 0x90) ||
        (c == 0xf4 && b(i + 1) > 0x8f))
      return false;
    i += len;
  }
  return true;
}

} // namespace kestro

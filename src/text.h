// Small text helpers shared by the modules that read other programs' output.
#pragma once
#include <string>
#include <string_view>

namespace kestro {

// s without white space at either end.
inline std::string trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\v\f";
  std::size_t b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(space) - b + 1));
}

} // namespace kestro

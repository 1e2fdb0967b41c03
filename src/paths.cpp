#include <filesystem>

#include "paths.h"

namespace kestro {

std::string join(const std::string& a, const std::string& b) {
  std::filesystem::path p = std::filesystem::path(a) / b;
  std::string s = p.lexically_normal().string();
  // Cleaning keeps a trailing separator; paths here never end in one.
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && s[s.size() - 2] != ':') s.pop_back();
  return s;
}

} // namespace kestro

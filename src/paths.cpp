#include <filesystem>

#include "files.h"
#include "paths.h"

namespace kestro {

std::string join(const std::string& a, const std::string& b) {
  std::filesystem::path p = fsPath(a) / fsPath(b);
  std::string s = pathText(p.lexically_normal());
  // Cleaning keeps a trailing separator; paths here never end in one.
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && s[s.size() - 2] != ':') s.pop_back();
  return s;
}

} // namespace kestro

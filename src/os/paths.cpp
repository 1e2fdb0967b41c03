#include <filesystem>
#include <system_error>

#include "os/fs.h"
#include "os/paths.h"

namespace kestro {

std::string join(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // b stays below a: its root is dropped and it cannot climb out with "..",
  // so a rule such as "/bin/sh" names a file inside the folder.
  fs::path below;
  for (const fs::path& part : fsPath(b).relative_path().lexically_normal())
    if (!(below.empty() && part == "..")) below /= part;
  std::string s = pathText((fsPath(a) / below).lexically_normal());
  // Cleaning keeps a trailing separator; paths here never end in one.
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && s[s.size() - 2] != ':') s.pop_back();
  return s;
}

std::string absolute(const std::string& p) {
  if (p.empty()) return p;
  std::error_code ec;
  const std::filesystem::path a = std::filesystem::absolute(fsPath(p), ec);
  if (ec) return p;
  return join(pathText(a.root_path()), pathText(a.relative_path()));
}

} // namespace kestro

#include "os/fs.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace kestro {

std::optional<std::string> readFile(const std::string& p) {
  std::ifstream f(fsPath(p), std::ios::binary);
  if (!f) return std::nullopt;
  std::string s(std::istreambuf_iterator<char>(f), {});
  if (f.bad()) return std::nullopt;
  return s;
}

void makeDirs(const std::string& p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path = fsPath(p);
  if (p.empty() || fs::is_directory(path, ec)) return;
  makeDirs(pathText(path.parent_path()));
  if (fs::create_directory(path, ec))
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
}

bool isDir(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_directory(fsPath(p), ec);
}

bool fileExists(const std::string& p) {
  std::error_code ec;
  const auto st = std::filesystem::status(fsPath(p), ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

} // namespace kestro

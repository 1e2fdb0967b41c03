#include "files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "os/paths.h"
#include "wildcard.h"

namespace kestro {

std::vector<std::string> alternatives(const std::string& f) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t bar = f.find('|', from);
    out.push_back(f.substr(from, bar - from));
    if (bar == std::string::npos) return out;
    from = bar + 1;
  }
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return s;
}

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

bool hasFile(const std::string& dir, const std::string& f) {
  if (f.find('|') != std::string::npos) {
    const std::vector<std::string> alts = alternatives(f);
    return std::any_of(alts.begin(), alts.end(), [&](const std::string& a) { return hasFile(dir, a); });
  }
  // Joining nothing to dir is dir itself, so an empty alternative holds only
  // for a file.
  if (!hasWildcard(f)) return fileExists(f.empty() ? dir : join(dir, f));
  if (!wellFormed(f)) return false;

  const std::string pattern = lower(f);
  std::error_code ec;
  std::filesystem::directory_iterator it(fsPath(dir), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // An entry whose kind cannot be told (a dangling link) is no file, as
    // fileExists has it for plain names.
    std::error_code kind;
    if (it->is_directory(kind) || kind) continue;
    if (match(pattern, lower(pathText(it->path().filename())))) return true;
  }
  return false;
}

} // namespace kestro

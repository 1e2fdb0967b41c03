/*
 * Whole files are read through raw descriptors, while path tests, folder creation and link
 * following use std::filesystem calls that take an error code, so a failed call gives a plain
 * answer instead of throwing.
 */
#include "os/fs.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "os/rawfile.h"

namespace kestro {

std::optional<std::string> readFile(const std::string& p, std::size_t cap) {
  const int fd = raw::openRegular(p);
  if (fd < 0) return std::nullopt;
  std::uint64_t size = 0;
  bool ok = raw::sizeOf(fd, size) == 0 && size <= cap;
  std::string s;
  while (ok) {
    // To the end, not to the size (/proc files say 0), and at most one byte
    // past cap, which tells a file that grew meanwhile.
    const std::size_t at = s.size();
    // cap - at can't wrap, as the loop goes on only while s holds at most cap bytes. With cap 10
    // the first read asks for 11 bytes, and getting all 11 fails the file.
    s.resize(at + std::min<std::size_t>(64 * 1024, cap - at) + 1);
    const std::int64_t n = raw::readAt(fd, s.data() + at, s.size() - at, at);
    s.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
    ok = n >= 0 && s.size() <= cap;
    if (n == 0) break;
  }
  raw::closeFile(fd);
  if (!ok) return std::nullopt;
  return s;
}

std::string linkTarget(const std::string& p) {
  namespace fs = std::filesystem;
  fs::path at = fsPath(p);
  // A loop of links ends somewhere; the system gives up at 40 too.
  for (int hops = 0; hops < 40; hops++) {
    std::error_code ec;
    // The link itself is looked at, so a dangling link still yields the missing target it names.
    if (!fs::is_symlink(fs::symlink_status(at, ec))) break;
    fs::path to = fs::read_symlink(at, ec);
    if (ec) break;
    // A relative target counts from the link's own folder: /a/b naming c gives /a/c.
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return pathText(at);
}

void makeDirs(const std::string& p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path = fsPath(p);
  if (p.empty() || fs::is_directory(path, ec)) return;
  makeDirs(pathText(path.parent_path()));
  // True only for a folder made here, so one that already exists keeps its mode.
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

// Kept archives are plain files named "<owner>_<name>-<revision>-<sha256>.zip":
// the one file holds its hash in its name, so it appears whole or not at all.
#include "cache.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "commands.h"
#include "os/fs.h"
#include "os/paths.h"
#include "os/rawfile.h"
#include "sha256.h"

namespace kestro {

namespace {

namespace fs = std::filesystem;

// The start of the names of repo's archives at ref. Owners on the service
// have no "_", so no two repositories share one.
std::string namePrefix(const std::string& repo, const std::string& ref) {
  std::string s = repo;
  std::replace(s.begin(), s.end(), '/', '_');
  return s + "-" + ref + "-";
}

constexpr std::string_view zipSuffix = ".zip";

bool isHex(std::string_view s) { return s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos; }

// The hash of the file's bytes; nothing when it can't be read.
std::optional<std::string> hashOf(const std::string& p) {
  int fd = raw::openRegular(p);
  if (fd < 0) return std::nullopt;
  sha256 h;
  auto buf = std::make_unique_for_overwrite<char[]>(1 << 16);
  std::uint64_t at = 0;
  for (;;) {
    std::int64_t n = raw::readAt(fd, buf.get(), 1 << 16, at);
    if (n < 0) {
      raw::closeFile(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    h.add(std::string_view(buf.get(), static_cast<std::size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
  raw::closeFile(fd);
  return h.hex();
}

// The files in dir whose names begin with prefix and end in ".zip", and
// where the hash stands in each name.
std::vector<std::pair<std::string, std::string>> named(const std::string& dir, const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fsPath(dir), ec)) {
    const std::string n = pathText(e.path().filename());
    if (!n.starts_with(prefix) || !n.ends_with(zipSuffix)) continue;
    found.emplace_back(pathText(e.path()), n.substr(prefix.size(), n.size() - prefix.size() - zipSuffix.size()));
  }
  return found;
}

} // namespace

std::string keptDir() {
  auto base = cacheDir();
  if (!base) return {};
  return windows ? join(join(*base, "kestro-launcher"), "cache") : join(*base, "kestro-launcher");
}

bool immutable(std::string_view ref) { return ref.size() == 40 && isHex(ref); }

std::optional<std::string> findKept(const std::string& dir, const std::string& repo, const std::string& ref) {
  if (dir.empty()) return std::nullopt;
  std::optional<std::string> good;
  for (const auto& [path, hash] : named(dir, namePrefix(repo, ref))) {
    if (!good && hash.size() == 64 && isHex(hash) && hashOf(path) == hash) {
      good = path;
      continue;
    }
    // Changed since it was kept (a disk fault, a tool that touched it), or
    // a second copy: no use any more.
    std::error_code ec;
    fs::remove(fsPath(path), ec);
  }
  return good;
}

Result<std::string> keep(const std::string& dir, const std::string& repo, const std::string& ref,
                         const std::string& from, const std::string& hash) {
  makeDirs(dir);
  const std::string prefix = namePrefix(repo, ref);
  const std::string to = join(dir, prefix + hash + std::string(zipSuffix));
  // Moved where the folders share a disk, else copied beside its place and
  // renamed into it, so no half-copied archive ever bears a kept name.
  if (raw::replaceFile(from, to) != 0) {
    const std::string part = to + ".part";
    std::error_code ec;
    fs::copy_file(fsPath(from), fsPath(part), fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fs::remove(fsPath(part), ec);
      return std::unexpected(Error::make("copy " + from + " to " + part + ": " + ec.message()));
    }
    if (raw::replaceFile(part, to) != 0) {
      Error e = errnoError("rename " + part, errno);
      fs::remove(fsPath(part), ec);
      return std::unexpected(std::move(e));
    }
  }
  // Its age counts from now, whatever the download's file said.
  std::error_code ec;
  fs::last_write_time(fsPath(to), fs::file_time_type::clock::now(), ec);
  for (const auto& [path, other] : named(dir, prefix))
    if (other != hash) fs::remove(fsPath(path), ec);
  trimKept(dir);
  return to;
}

void forgetKept(const std::string& dir, const std::string& repo, const std::string& ref) {
  if (dir.empty()) return;
  std::error_code ec;
  for (const auto& [path, hash] : named(dir, namePrefix(repo, ref))) fs::remove(fsPath(path), ec);
}

void trimKept(const std::string& dir) {
  if (dir.empty()) return;
  struct file {
    fs::path p;
    fs::file_time_type t;
    std::uint64_t size;
  };
  std::vector<file> files;
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fsPath(dir), ec)) {
    std::error_code ec2;
    if (!e.is_regular_file(ec2)) continue;
    auto t = e.last_write_time(ec2);
    if (ec2) continue;
    if (now - t > keptFor) {
      fs::remove(e.path(), ec2);
      continue;
    }
    auto size = e.file_size(ec2);
    if (!ec2) files.push_back({e.path(), t, size});
  }
  std::sort(files.begin(), files.end(), [](const file& a, const file& b) { return a.t < b.t; });
  std::uint64_t total = 0;
  for (const file& f : files) total += f.size;
  for (const file& f : files) {
    if (total <= keptMost) break;
    if (std::error_code ec2; fs::remove(f.p, ec2)) total -= f.size;
  }
}

} // namespace kestro

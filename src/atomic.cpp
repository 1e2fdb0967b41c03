/*
 * Writes a temporary file beside the target and renames it into place, so a failed write leaves
 * the old file as it was.
 */
#include "atomic.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>

#include "files.h"

namespace kestro {

namespace fs = std::filesystem;

namespace {
// A name beside path that no other writer uses.
std::string tempName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  // Drawn once per process; the counter separates calls within it: with seed 7, names end in
  // .tmp-7-0, then .tmp-7-1.
  static const unsigned seed = std::random_device{}();
  return path + ".tmp-" + std::to_string(seed) + "-" + std::to_string(counter++);
}
} // namespace

Status writeAtomic(const std::string& path, std::string_view bytes, fs::perms perm) {
  std::string tmp = tempName(path);
  auto fail = [&](const std::string& what, std::error_code ec) -> Status {
    std::error_code ignored;
    fs::remove(fsPath(tmp), ignored);
    return std::unexpected(Error::make(what + " " + path + ": " + ec.message()));
  };

  {
    // The streams keep no error of their own; errno holds the system's.
    errno = 0;
    std::ofstream f(fsPath(tmp), std::ios::binary | std::ios::out | std::ios::noreplace);
    if (!f) return fail("create", std::error_code(errno ? errno : EIO, std::generic_category()));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushes what is still buffered, so a late error such as a full disk shows in the check
    // below.
    f.close();
    if (!f) return fail("write", std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  std::error_code ec;
  // Done before the rename, so path never holds the new bytes with other permissions.
  fs::permissions(fsPath(tmp), perm, fs::perm_options::replace, ec);
  if (ec) return fail("chmod", ec);
  fs::rename(fsPath(tmp), fsPath(path), ec);
  if (ec) return fail("rename", ec);
  return {};
}

} // namespace kestro

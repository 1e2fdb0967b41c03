// Folders by identity on POSIX systems: device and inode, and the real
// parents of a folder reached through "..", which crosses links and mounts
// the way the system itself does.
#include "os/volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "os/fd_posix.h"
#include "os/fs.h"
#include "os/paths.h"

namespace kestro {

namespace {

// Opened for looking only: a folder the user may not read still has an
// identity and a parent.
constexpr int lookOnly = O_PATH | O_DIRECTORY | O_CLOEXEC;

// p's nearest existing folder, opened with the links in its path followed.
Fd openNearest(const std::string& p) {
  std::filesystem::path at = fsPath(absolute(p));
  for (;;) {
    Fd fd(::open(pathText(at).c_str(), lookOnly));
    if (fd.fd >= 0 || !at.has_relative_path()) return fd;
    at = at.parent_path();
  }
}

} // namespace

std::optional<folderId> idOf(const std::string& p) {
  struct stat st {};
  if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<folderId> lineage(const std::string& p) {
  std::vector<folderId> ids;
  // Bounded, should ".." ever lead round in a circle.
  for (Fd at = openNearest(p); at.fd >= 0 && ids.size() < 4096; at = Fd(::openat(at.fd, "..", lookOnly))) {
    struct stat st {};
    if (::fstat(at.fd, &st) != 0) break;
    const folderId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // The root is its own parent.
    if (!ids.empty() && ids.back() == id) break;
    ids.push_back(id);
  }
  return ids;
}

bool noExec(const std::string& p) {
  const Fd at = openNearest(p);
  struct statvfs vfs {};
  return at.fd >= 0 && ::fstatvfs(at.fd, &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0;
}

} // namespace kestro

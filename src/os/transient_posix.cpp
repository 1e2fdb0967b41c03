// Holding is an flock on the path's file or folder, which the system releases
// when the holder dies however it dies; a sweep removes only what it can lock
// itself. Both check after locking that the path still names what they
// opened: a sweep may have removed it between its making and its holding.
// What is held is also written in a fixed table, which removeHeld reads
// without allocating.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "os/fd_posix.h"
#include "os/fs.h"
#include "os/transient.h"

namespace kestro {

namespace {

// One held path. state goes free -> filling -> held -> free; removeHeld reads
// only held entries.
struct heldPath {
  static constexpr int free = 0, filling = 1, held = 2;
  std::atomic<int> state{free};
  int lock = -1;
  char path[PATH_MAX];
};
heldPath table[64];

// Removes path: a file, or a folder with the files directly in it.
void removeAt(const char* path) {
  if (::unlink(path) == 0 || errno != EISDIR) return;
  const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    alignas(dirent64) char entries[4096];
    // Removing while listing may skip names: list again until a pass removes nothing.
    for (bool removed = true; removed;) {
      removed = false;
      ::lseek(dir, 0, SEEK_SET);
      for (ssize_t n; (n = ::getdents64(dir, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < n;) {
          const auto* d = reinterpret_cast<const dirent64*>(entries + at);
          at += d->d_reclen;
          if (::unlinkat(dir, d->d_name, 0) == 0) removed = true;
        }
      }
    }
    ::close(dir);
  }
  ::rmdir(path);
}

// path, opened and locked, still names the file or folder fd has open.
bool stillThere(int fd, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

} // namespace

Result<int> hold(const std::string& path) {
  if (path.size() >= PATH_MAX) return std::unexpected(errnoError("hold " + path, ENAMETOOLONG));
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(errnoError("open " + path, errno));
  // A sweep that has it locked is removing it: wait, and see.
  while (::flock(fd.fd, LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(errnoError("lock " + path, errno));
  if (!stillThere(fd.fd, path)) return std::unexpected(errnoError("open " + path, ENOENT));
  for (int i = 0; i < static_cast<int>(std::size(table)); ++i) {
    int expected = heldPath::free;
    if (!table[i].state.compare_exchange_strong(expected, heldPath::filling)) continue;
    std::memcpy(table[i].path, path.c_str(), path.size() + 1);
    table[i].lock = std::exchange(fd.fd, -1);
    table[i].state.store(heldPath::held);
    return i;
  }
  return std::unexpected(errnoError("hold " + path, EMFILE));
}

void letGo(int held) {
  if (held < 0 || held >= static_cast<int>(std::size(table))) return;
  heldPath& h = table[held];
  int expected = heldPath::held;
  if (!h.state.compare_exchange_strong(expected, heldPath::filling)) return;
  ::close(std::exchange(h.lock, -1));
  h.state.store(heldPath::free);
}

void removeHeld() {
  for (heldPath& h : table)
    if (h.state.load() == heldPath::held) removeAt(h.path);
}

void sweep(const std::string& folder, std::string_view prefix, std::size_t most, std::string_view suffix) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fsPath(folder), ec)) {
    const std::string name = pathText(e.path().filename());
    if (name.size() <= prefix.size() + suffix.size() || name.size() > prefix.size() + most + suffix.size() ||
        !name.starts_with(prefix) || !name.ends_with(suffix))
      continue;
    const std::string_view middle =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (middle.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") !=
        std::string_view::npos)
      continue;
    const std::string path = pathText(e.path());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
      continue;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd >= 0 && ::flock(fd.fd, LOCK_EX | LOCK_NB) == 0 && stillThere(fd.fd, path)) removeAt(path.c_str());
  }
}

} // namespace kestro

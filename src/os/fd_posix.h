// A file descriptor that closes itself, for the POSIX files.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestro {

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens path with flags, creating it when missing with exactly mode, whatever
// the umask (a file system that keeps no modes keeps its own); -1 with errno
// on failure.
inline int openMade(const char* path, int flags, mode_t mode) {
  const int fd = ::open(path, flags | O_CREAT | O_EXCL, mode);
  if (fd >= 0) {
    (void)::fchmod(fd, mode);
    return fd;
  }
  if (errno != EEXIST || (flags & O_EXCL) != 0) return -1;
  return ::open(path, flags & ~O_CREAT, mode);
}

} // namespace kestro

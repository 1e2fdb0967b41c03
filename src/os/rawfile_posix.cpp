// Raw file calls on POSIX systems: the system calls themselves.
#include "os/rawfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "os/fs.h"

namespace kestro::raw {

int openRead(const std::string& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); }

int openRegular(const std::string& p) {
  // Non-blocking, so opening a FIFO returns at once; it is refused below.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  // Checking the open descriptor rather than the path leaves no gap for another file to be swapped
  // in. F_SETFL with 0 then clears O_NONBLOCK for later reads; close-on-exec stays.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    // st starts zeroed, so a failed fstat ends as EINVAL.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = err;
    return -1;
  }
  return fd;
}

// The umask trims perm (0777 under 022 gives 0755) and an existing file keeps its mode; setMode
// has neither limit.
int createFile(const std::string& p, unsigned perm) {
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(perm));
}

int createTemp(std::string& name, int suffixLen) { return ::mkostemps(name.data(), suffixLen, O_CLOEXEC); }

std::int64_t readAt(int fd, void* buf, std::size_t n, std::uint64_t off) {
  ssize_t r;
  // pread leaves the descriptor's own position alone, so readers at different offsets can share
  // fd.
  do r = ::pread(fd, buf, n, static_cast<off_t>(off));
  while (r < 0 && errno == EINTR);
  return r;
}

std::int64_t writeSome(int fd, const void* buf, std::size_t n) {
  ssize_t w;
  // A short count is returned as it is; the caller writes the rest.
  do w = ::write(fd, buf, n);
  while (w < 0 && errno == EINTR);
  return w;
}

int setMode(int fd, const std::string&, unsigned perm) { return ::fchmod(fd, static_cast<mode_t>(perm)); }

int sizeOf(int fd, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

// Not retried on EINTR: Linux has already freed the number, which another thread may now own.
int closeFile(int fd) { return ::close(fd); }

int removeFile(const std::string& p) { return ::unlink(p.c_str()); }

void removeTree(const std::string& p) {
  std::error_code ec;
  // With ec, file system errors don't throw.
  std::filesystem::remove_all(fsPath(p), ec);
}

int makeDir(const std::string& p) { return ::mkdir(p.c_str(), 0755); }

int replaceFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }

} // namespace kestro::raw

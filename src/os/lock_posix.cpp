#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "os/fd_posix.h"
#include "os/lock.h"

namespace kestro {

fileLock fileLock::take(const std::string& path, std::string_view says) {
  fileLock l;
  // Not inherited: a setup that outlives the installer must not keep it.
  const int fd = openMade(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return l;
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    l.busy = errno == EWOULDBLOCK;
    ::close(fd);
    return l;
  }
  l.h = fd;
  // Only a help to whoever looks: the lock holds without it.
  if (!says.empty() && ::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, says.data(), says.size(), 0);
  return l;
}

fileLock::~fileLock() {
  if (h >= 0) ::close(static_cast<int>(h));
}

} // namespace kestro

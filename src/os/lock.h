// An exclusive lock that other processes see, held on a file: the system
// releases it when its holder closes the file or dies in any way, so a lock is
// never left behind. One file per system (flock, LockFileEx).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kestro {

struct fileLock {
  std::intptr_t h = -1;  // the open lock file; -1 when not held
  bool busy = false;     // another holder has it

  // Takes the lock on path, creating the file (mode 0644) when missing,
  // without waiting. Not held, and not busy, when the file can't be made.
  // Once held, the file holds says when it is not empty: who holds it.
  static fileLock take(const std::string& path, std::string_view says = {});

  fileLock() = default;
  fileLock(fileLock&& o) noexcept : h(std::exchange(o.h, -1)), busy(o.busy) {}
  fileLock& operator=(fileLock&& o) noexcept {
    std::swap(h, o.h);
    busy = o.busy;
    return *this;
  }
  ~fileLock();
};

} // namespace kestro

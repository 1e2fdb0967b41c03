#include <windows.h>

#include "os/lock.h"
#include "os/wide_windows.h"

namespace kestro {

fileLock fileLock::take(const std::string& path, std::string_view says) {
  fileLock l;
  // Not inherited (no security attributes): a setup must not keep it.
  HANDLE f = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return l;
  OVERLAPPED o{};
  if (!LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) {
    l.busy = GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(f);
    return l;
  }
  l.h = reinterpret_cast<std::intptr_t>(f);
  // Only a help to whoever looks: the lock holds without it.
  DWORD wrote = 0;
  if (!says.empty() && SetEndOfFile(f))
    (void)WriteFile(f, says.data(), static_cast<DWORD>(says.size()), &wrote, nullptr);
  return l;
}

fileLock::~fileLock() {
  if (h != -1) CloseHandle(reinterpret_cast<HANDLE>(h));
}

} // namespace kestro

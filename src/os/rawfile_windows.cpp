// Raw file calls on Windows: the C runtime's descriptors over wide paths, and
// the handle beneath them where the runtime has no call (reading at an offset,
// the read-only attribute).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <random>
#include <string_view>

#include "os/handle_windows.h"
#include "os/rawfile.h"
#include "os/wide_windows.h"

namespace kestro::raw {

namespace {

// errno for the thread's last Windows error, for the few calls made on handles.
int failWith(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO;
  }
  return -1;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

} // namespace

namespace {

// A descriptor over a new handle of CreateFileW (not inherited), sharing
// deletion too: a held temporary file is open to be deleted on close, and
// only opens that share deletion may join it.
int openShared(const std::wstring& w, DWORD access, DWORD disposition, int flags) {
  HANDLE h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS) return errno = EEXIST, -1;
    return failWith(err);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) CloseHandle(h);
  return fd;
}

} // namespace

int openRead(const std::string& p) { return openShared(widePath(p), GENERIC_READ, OPEN_EXISTING, _O_RDONLY); }

int openRegular(const std::string& p) {
  int fd = openRead(p);
  if (fd < 0) return -1;
  // A device name (NUL, CON, a pipe) opens too; only a disk file counts.
  if (GetFileType(handleOf(fd)) != FILE_TYPE_DISK) {
    _close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int createFile(const std::string& p, unsigned) {
  const std::wstring w = widePath(p);
  auto open = [&] {
    return _wopen(w.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  };
  int fd = open();
  // A read-only file from an earlier unpacking is replaced like any other.
  if (fd < 0 && errno == EACCES) {
    DWORD attrs = GetFileAttributesW(w.c_str());
    const DWORD rest = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (attrs != INVALID_FILE_ATTRIBUTES && rest != attrs &&
        SetFileAttributesW(w.c_str(), rest != 0 ? rest : FILE_ATTRIBUTE_NORMAL)) {
      fd = open();
    }
    if (fd < 0) errno = EACCES;
  }
  return fd;
}

int createTemp(std::string& name, int suffixLen) {
  const std::size_t at = name.size() - static_cast<std::size_t>(suffixLen) - 6;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; attempt++) {
    for (std::size_t i = 0; i < 6; i++) name[at + i] = letters[rng() % 36];
    int fd = openShared(widePath(name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW, _O_RDWR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

std::int64_t readAt(int fd, void* buf, std::size_t n, std::uint64_t off) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(off);
  o.OffsetHigh = static_cast<DWORD>(off >> 32);
  DWORD got = 0;
  DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!ReadFile(handleOf(fd), buf, want, &got, &o)) {
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return 0;
    return failWith(err);
  }
  return got;
}

std::int64_t writeSome(int fd, const void* buf, std::size_t n) {
  return _write(fd, buf, n > 0x40000000 ? 0x40000000u : static_cast<unsigned>(n));
}

// By path: the attribute set through a handle is not kept by every system.
int setMode(int, const std::string& p, unsigned perm) {
  const std::wstring w = widePath(p);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return failWith(GetLastError());
  DWORD want = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  if ((perm & 0200) == 0) want |= FILE_ATTRIBUTE_READONLY;
  if (want == attrs) return 0;
  if (!SetFileAttributesW(w.c_str(), want != 0 ? want : FILE_ATTRIBUTE_NORMAL)) return failWith(GetLastError());
  return 0;
}

int sizeOf(int fd, std::uint64_t& size) {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(handleOf(fd), &n)) return failWith(GetLastError());
  size = static_cast<std::uint64_t>(n.QuadPart);
  return 0;
}

int closeFile(int fd) { return _close(fd); }

int removeFile(const std::string& p) { return _wunlink(widePath(p).c_str()); }

namespace {

// Removes what the long-form path w names, a folder with all in it; a link
// (any reparse point) is removed itself. The C++ library's walk can't be
// used: with a path past the classic limit it fails to remove an entry and
// loops on it for ever.
void removeWide(const std::wstring& w) {
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(w.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(w.c_str());
    return;
  }
  if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW e;
    HANDLE f = FindFirstFileW((w + L"\\*").c_str(), &e);
    if (f != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view n = e.cFileName;
        if (n != L"." && n != L"..") removeWide(w + L"\\" + e.cFileName);
      } while (FindNextFileW(f, &e));
      FindClose(f);
    }
  }
  RemoveDirectoryW(w.c_str());
}

} // namespace

// Every name below p in the \\?\ form: a child's path may pass the limit
// that p's own is below, or be named like a device.
void removeTree(const std::string& p) { removeWide(longPath(p)); }

int makeDir(const std::string& p) { return _wmkdir(widePath(p).c_str()); }

int replaceFile(const std::string& from, const std::string& to) {
  if (moveReplacing(widePath(from), widePath(to))) return 0;
  return failWith(GetLastError());
}

} // namespace kestro::raw

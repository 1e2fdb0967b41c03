// Raw file descriptors for downloading and unpacking, where the number of
// system calls decides the speed. Paths are UTF-8 text; on Windows they reach
// the wide API, so any folder name works. Like the POSIX calls, a failure
// returns -1 and leaves its cause in errno. One file per system.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestro::raw {

// Opens p for reading, not inherited by child processes.
int openRead(const std::string& p);
// Opens p for reading like openRead when it is a regular file; anything else
// (a folder, a FIFO, a device) fails with EISDIR or EINVAL, and a FIFO
// without a writer is never waited for.
int openRegular(const std::string& p);
// Creates p, or empties it, for writing, not inherited by child processes.
// perm holds the Unix mode bits of a new file; on Windows, where setMode
// gives a file its one such bit (read-only), it is not used.
int createFile(const std::string& p, unsigned perm);
// Creates a new file from the template name, whose last suffixLen characters
// follow six "X" that are replaced by the file's unique name (as mkstemps).
int createTemp(std::string& name, int suffixLen);
// Up to n bytes at offset off; 0 at the end of the file.
std::int64_t readAt(int fd, void* buf, std::size_t n, std::uint64_t off);
// Writes up to n bytes; the count written.
std::int64_t writeSome(int fd, const void* buf, std::size_t n);
// Gives the file p, open as fd, the mode bits perm; Windows keeps only
// "read-only", for a perm without the owner's write bit.
int setMode(int fd, const std::string& p, unsigned perm);
// Whether err, from setMode or another mode change, only says that the file
// system keeps no modes (FAT, exFAT): unsupported, or not permitted on a file
// this program has just made. Such a refusal is no error.
inline bool modeUnsupported(int err) {
  return err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EPERM;
}
// The size of the open file.
int sizeOf(int fd, std::uint64_t& size);
int closeFile(int fd);
int removeFile(const std::string& p);
// Removes the folder p and everything in it, links themselves and never what
// they point to; what can't be removed stays. Errors are not reported.
void removeTree(const std::string& p);
// Makes the folder p with mode 0755.
int makeDir(const std::string& p);
// Renames the file from to to, replacing a file there. On Windows a rename
// refused for a sharing violation or denied access is tried again for up to
// 2 seconds: antivirus and indexers hold new files briefly.
int replaceFile(const std::string& from, const std::string& to);

} // namespace kestro::raw

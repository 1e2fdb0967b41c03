#include "os/atomic.h"

#include <cerrno>

#include "os/fs.h"
#include "os/rawfile.h"

namespace kestro {

namespace fs = std::filesystem;

Status writeAtomic(const std::string& path, std::string_view bytes, fs::perms perm) {
  // A new file beside the target under a name no other writer uses, made
  // through the raw calls (the C runtime on Windows has no exclusive open).
  std::string tmp = path + ".tmp-XXXXXX";
  auto fail = [&](const std::string& what, std::error_code ec) -> Status {
    std::error_code ignored;
    fs::remove(fsPath(tmp), ignored);
    return std::unexpected(Error::make(what + " " + path + ": " + ec.message()));
  };
  auto errnoCode = [] { return std::error_code(errno ? errno : EIO, std::generic_category()); };

  errno = 0;
  int fd = raw::createTemp(tmp, 0);
  if (fd < 0) return std::unexpected(Error::make("create " + path + ": " + errnoCode().message()));
  for (std::size_t done = 0; done < bytes.size();) {
    std::int64_t w = raw::writeSome(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      std::error_code ec = errnoCode();
      raw::closeFile(fd);
      return fail("write", ec);
    }
    done += static_cast<std::size_t>(w);
  }
  // A drive without modes (FAT, exFAT) keeps its own: no reason to lose the file.
  if (raw::setMode(fd, tmp, static_cast<unsigned>(perm)) != 0 && !raw::modeUnsupported(errno)) {
    std::error_code ec = errnoCode();
    raw::closeFile(fd);
    return fail("chmod", ec);
  }
  if (raw::closeFile(fd) != 0) return fail("write", errnoCode());
  errno = 0;
  if (raw::replaceFile(tmp, path) != 0) return fail("rename", errnoCode());
  return {};
}

} // namespace kestro

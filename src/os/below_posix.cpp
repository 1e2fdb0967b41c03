// Walking below a root on systems other than Windows: every step is an openat
// relative to the folder before it, with O_NOFOLLOW, so no link is followed
// and no folder on the way can change under the walk.
#include "os/below.h"
#include "os/fd_posix.h"
#include "os/fs.h"
#include "os/rawfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <utility>

namespace kestro {

namespace {

// How a walk treats a folder that is missing.
enum class missing { make, stop };

// The folder name in dir, opened without following a link, and made when it
// is missing (made tells). Nothing when a link stands there, or with stop a
// folder is missing; shown names it in errors.
Result<std::optional<Fd>> enter(int dir, const std::string& name, const std::string& shown, missing m,
                                bool* madeIt = nullptr) {
  bool made = false;
  for (int tries = 0; tries < 3; tries++) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      // 0755 whatever the umask; a drive without modes keeps its own.
      if (made) (void)::fchmod(fd, 0755);
      if (madeIt) *madeIt = made;
      return Fd(fd);
    }
    int err = errno;
    if (err == ENOENT) {
      if (m == missing::stop) return std::optional<Fd>();
      made = ::mkdirat(dir, name.c_str(), 0755) == 0;
      if (!made && errno != EEXIST) return std::unexpected(errnoError("mkdir " + shown, errno));
      continue;
    }
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return std::optional<Fd>();
      if (!S_ISDIR(st.st_mode)) err = ENOTDIR;
    }
    return std::unexpected(errnoError("mkdir " + shown, err));
  }
  // Made and gone again, three times over: someone else is at work here.
  return std::unexpected(errnoError("mkdir " + shown, EAGAIN));
}

} // namespace

struct below::Impl {
  std::string root;
  Fd rootFd;
  std::string lastRel;  // the folder held open in last
  Fd last;

  // The folder rel, made with its parents; -1 when a link stands on the way
  // (or with stop, a folder is missing). With replace, a link at rel itself
  // is replaced by a folder. Folders made are appended to made, if given.
  Result<int> reach(std::string_view rel, bool replace, missing m = missing::make,
                    std::vector<std::string>* made = nullptr) {
    if (rel.empty()) return rootFd.fd;
    if (last.fd >= 0 && rel == lastRel) return last.fd;
    Fd cur;
    int at = rootFd.fd;
    for (std::size_t start = 0;;) {
      const std::size_t slash = rel.find('/', start);
      const bool final = slash == std::string_view::npos;
      const std::string name(rel.substr(start, final ? std::string_view::npos : slash - start));
      const std::string_view sub = rel.substr(0, final ? rel.size() : slash);
      const std::string shown = root + "/" + std::string(sub);
      bool madeIt = false;
      auto next = enter(at, name, shown, m, &madeIt);
      if (!next) return std::unexpected(next.error());
      if (madeIt && made) made->emplace_back(sub);
      if (!*next) {
        if (!final || !replace) return -1;
        // Removing a link never touches what it points to.
        if (::unlinkat(at, name.c_str(), 0) != 0) return std::unexpected(errnoError("remove " + shown, errno));
        next = enter(at, name, shown, m);
        if (!next) return std::unexpected(next.error());
        if (!*next) return -1;
      }
      cur = std::move(**next);
      at = cur.fd;
      if (final) break;
      start = slash + 1;
    }
    last = std::move(cur);
    lastRel = rel;
    return last.fd;
  }
};

struct staged::Impl {
  Fd dir;
};

staged::staged() = default;
staged::staged(staged&&) noexcept = default;
staged& staged::operator=(staged&&) noexcept = default;
staged::~staged() = default;

namespace {

// Creates the new file name in the folder dir for writing, with the mode bits
// perm whatever the umask; -1 with errno when it can't, or something stands
// there.
int createNew(int dir, const char* name, unsigned perm) {
  const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(perm));
  if (fd < 0) return -1;
  // Most umasks leave these bits as they are: then a look costs less than a
  // change, which writes the file's inode again.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) == perm) return fd;
  if (::fchmod(fd, static_cast<mode_t>(perm)) != 0 && !raw::modeUnsupported(errno)) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// The folder part and the name of rel.
std::pair<std::string_view, std::string> split(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return {slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash), std::string(rel.substr(slash + 1))};
}

} // namespace

int staged::create(const std::string& name, unsigned perm) const { return createNew(impl->dir.fd, name.c_str(), perm); }

below::below() = default;
below::below(below&&) noexcept = default;
below& below::operator=(below&&) noexcept = default;
below::~below() = default;

Result<below> openBelow(const std::string& root) {
  makeDirs(root);
  below b;
  b.impl = std::make_unique<below::Impl>();
  b.impl->root = root;
  b.impl->rootFd = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (b.impl->rootFd.fd < 0) {
    // Why the root could not be made, as a second try tells.
    const int err = errno;
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    return std::unexpected(errnoError("mkdir " + root, ec ? ec.value() : err));
  }
  return b;
}

Result<bool> below::folder(std::string_view rel) {
  auto at = impl->reach(rel, true);
  if (!at) return std::unexpected(at.error());
  return *at >= 0;
}

Result<bool> below::place(const staged& from, const std::string& name, std::string_view rel) {
  const auto [dir, leaf] = split(rel);
  auto at = impl->reach(dir, false);
  if (!at) return std::unexpected(at.error());
  if (*at < 0) return false;
  // A rename replaces a link standing at leaf, never what it points to.
  if (::renameat(from.impl->dir.fd, name.c_str(), *at, leaf.c_str()) != 0)
    return std::unexpected(errnoError("write " + impl->root + "/" + std::string(rel), errno));
  return true;
}

Result<staged> below::stage() {
  std::mt19937_64 rng{std::random_device{}()};
  for (int tries = 0;; tries++) {
    const std::string name = ".kestro-unpack-" + std::to_string(rng() % 1000000000);
    const std::string shown = impl->root + "/" + name;
    if (::mkdirat(impl->rootFd.fd, name.c_str(), 0700) == 0) {
      staged s;
      s.impl = std::make_unique<staged::Impl>();
      s.path = shown;
      s.impl->dir = Fd(::openat(impl->rootFd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (s.impl->dir.fd < 0) {
        const int err = errno;
        ::unlinkat(impl->rootFd.fd, name.c_str(), AT_REMOVEDIR);
        return std::unexpected(errnoError("open " + shown, err));
      }
      return s;
    }
    if (errno != EEXIST || tries == 20) return std::unexpected(errnoError("mkdir " + shown, errno));
  }
}

bool below::ahead(std::string_view rel, std::vector<std::string>& made) {
  auto at = impl->reach(rel, false, missing::make, &made);
  return at && *at >= 0;
}

int below::createInPlace(std::string_view rel, unsigned perm) {
  const auto [dir, leaf] = split(rel);
  auto at = impl->reach(dir, false, missing::stop);
  return at && *at >= 0 ? createNew(*at, leaf.c_str(), perm) : -1;
}

void below::removeMade(std::string_view rel, bool folder) {
  const auto [dir, leaf] = split(rel);
  // A folder removed is no longer the last one reached.
  if (folder && rel == impl->lastRel) impl->last = Fd();
  if (auto at = impl->reach(dir, false, missing::stop); at && *at >= 0)
    (void)::unlinkat(*at, leaf.c_str(), folder ? AT_REMOVEDIR : 0);
}

} // namespace kestro

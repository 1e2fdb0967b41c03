// Download and unpacking use POSIX file calls (mkstemps, open, mkdir); the
// Windows build has no HTTP or zip library and does not compile this file.
#include "fetch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "http.h"
#include "paths.h"

namespace kestro {

namespace {

// The temporary archive: closed, then deleted, on every way out.
struct tempFile {
  int fd = -1;
  std::string path;
  ~tempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

Status writeAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError("write " + path, errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// Lexical clean: no repeated separators, no "." elements, ".." resolved where
// it can be, no trailing separator.
std::string clean(const std::string& p) {
  std::string s = std::filesystem::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// Makes p and its missing parents with mode 0755. made remembers the folders
// known to exist, so thousands of files in one folder cost one mkdir.
Status mkdirAll(const std::string& p, std::unordered_set<std::string>& made) {
  if (made.contains(p)) return {};
  if (::mkdir(p.c_str(), 0755) != 0) {
    int err = errno;
    if (err == ENOENT) {
      auto slash = p.rfind('/');
      if (slash == std::string::npos || slash == 0) return std::unexpected(errnoError("mkdir " + p, err));
      if (auto s = mkdirAll(p.substr(0, slash), made); !s) return s;
      if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errnoError("mkdir " + p, errno));
    } else if (err == EEXIST) {
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0) return std::unexpected(errnoError("mkdir " + p, errno));
      if (!S_ISDIR(st.st_mode)) return std::unexpected(errnoError("mkdir " + p, ENOTDIR));
    } else {
      return std::unexpected(errnoError("mkdir " + p, err));
    }
  }
  made.insert(p);
  return {};
}

// What an entry's external attributes say. Only archives made on Unix-like
// systems carry a mode (in the high 16 bits); DOS attributes only mark folders.
struct entryMode {
  bool dir = false;
  bool link = false;
  unsigned exec = 0;
};

entryMode modeOf(zip_t* za, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return {};
  if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
    unsigned mode = attr >> 16;
    return {S_ISDIR(mode), S_ISLNK(mode), mode & 0111};
  }
  if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT)
    return {(attr & 0x10) != 0, false, 0};
  return {};
}

// A file to write: the entry's index, its full path (empty when a later
// entry names the same path) and its mode.
struct fileJob {
  zip_uint64_t index;
  std::string path;
  unsigned perm;
};

// The failure of the earliest entry, as the unpacking reports it.
struct firstFailure {
  std::mutex mu;
  std::atomic<zip_uint64_t> at{UINT64_MAX};
  std::optional<Error> err;

  void note(zip_uint64_t index, Error e) {
    std::lock_guard lock(mu);
    if (index >= at.load()) return;
    at.store(index);
    err = std::move(e);
  }
};

// Writes files from the shared list until it is done or an earlier entry
// failed. Files are taken in archive order, so every file before the first
// failure is written.
void unpackFiles(zip_t* za, const std::vector<fileJob>& files, std::atomic<size_t>& next, firstFailure& fail) {
  for (;;) {
    size_t k = next.fetch_add(1);
    if (k >= files.size()) return;
    const fileJob& j = files[k];
    if (j.index > fail.at.load()) return;
    if (j.path.empty()) continue;  // named again later
    if (auto s = extract(za, j.index, j.path, j.perm); !s) fail.note(j.index, s.error());
  }
}

struct zipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using zipHandle = std::unique_ptr<zip_t, zipCloser>;

Result<zipHandle> openZip(const std::string& zipPath) {
  int code = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    Error e = Error::make(zipPath + ": " + zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return std::unexpected(std::move(e));
  }
  return zipHandle(za);
}

} // namespace

Status fetch(const std::string& repo, const std::string& ref, const std::string& dest, std::string_view host,
             const std::atomic<bool>* stop) {
  // A working copy is the user's: the build uses it as it is.
  std::error_code ec;
  if (std::filesystem::is_directory(join(dest, ".git"), ec)) return {};

  std::string url = std::string(host) + "/" + repo + "/archive/" + ref + ".zip";
  tempFile tmp;
  std::optional<Error> createErr;
  httpSink sink{
      .open = [&]() -> Status {
        std::string name = join(tempDir(), "kestro-XXXXXX.zip");
        int fd = ::mkstemps(name.data(), 4);
        if (fd < 0) {
          createErr = errnoError("create " + name, errno);
          return std::unexpected(*createErr);
        }
        tmp.fd = fd;
        tmp.path = name;
        return {};
      },
      .write = [&](std::string_view d) { return writeAll(tmp.fd, d.data(), d.size(), tmp.path); },
  };
  httpOptions opt;
  opt.stop = stop;
  auto reply = get(url, opt, sink);
  if (!reply) {
    if (tmp.fd < 0 || createErr) return std::unexpected(reply.error());
    return std::unexpected(Error::wrap("downloading " + repo + ": ", reply.error()));
  }
  if (reply->code != 200) return std::unexpected(Error::make("downloading " + repo + ": " + reply->status));
  int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0)
    return std::unexpected(Error::wrap("downloading " + repo + ": ", errnoError("close " + tmp.path, errno)));
  return unzip(tmp.path, dest);
}

Status unzip(const std::string& zipPath, const std::string& dest) {
  auto opened = openZip(zipPath);
  if (!opened) return std::unexpected(opened.error());
  zip_t* za = opened->get();
  std::string root = clean(dest);
  std::string prefix = root + "/";

  // One pass in archive order decides every entry and makes the folders, so the
  // files can then be written by several threads. The pass stops where the
  // unpacking would: at a path outside the folder or a folder it can't make.
  firstFailure fail;
  std::vector<fileJob> files;
  std::unordered_map<std::string, size_t> seen;  // path -> its place in files
  std::unordered_set<std::string> made;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); i++) {
    const char* raw = zip_get_name(za, i, 0);
    if (raw == nullptr) {
      fail.note(i, Error::make(zipPath + ": " + zip_strerror(za)));
      break;
    }
    std::string name = raw;
    auto slash = name.find('/');
    if (slash == std::string::npos || slash + 1 == name.size()) continue;
    std::string p = clean(prefix + name.substr(slash + 1));
    if (!p.starts_with(prefix)) {
      fail.note(i, Error::make(name + ": a path outside the folder"));
      break;
    }
    entryMode m = modeOf(za, i);
    if (name.ends_with('/') || m.dir) {
      if (auto s = mkdirAll(p, made); !s) {
        fail.note(i, s.error());
        break;
      }
      continue;
    }
    if (m.link) continue;
    if (auto s = mkdirAll(p.substr(0, p.rfind('/')), made); !s) {
      fail.note(i, s.error());
      break;
    }
    // A path named twice is written once, with the later entry, as writing
    // both in order would leave it.
    if (auto [it, fresh] = seen.try_emplace(p, files.size()); !fresh) {
      files[it->second].path.clear();
      it->second = files.size();
    }
    files.push_back({i, p, 0644u | m.exec});
  }

  // Inflating is the bulk of the work: each extra thread reads through its own
  // handle of the archive.
  std::vector<zipHandle> extra;
  unsigned want = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  for (unsigned t = 1; t < want && files.size() > t; t++) {
    auto h = openZip(zipPath);
    if (!h) break;
    extra.push_back(std::move(*h));
  }
  std::atomic<size_t> next{0};
  std::vector<std::jthread> threads;
  for (auto& h : extra) threads.emplace_back([&, za = h.get()] { unpackFiles(za, files, next, fail); });
  unpackFiles(za, files, next, fail);
  threads.clear();

  if (fail.err) return std::unexpected(*fail.err);
  return {};
}

Status extract(zip_t* za, zip_uint64_t index, const std::string& p, unsigned perm) {
  zip_stat_t st;
  zip_stat_init(&st);
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> zf(zip_fopen_index(za, index, 0), zip_fclose);
  if (!zf || zip_stat_index(za, index, 0, &st) != 0) {
    const char* name = zip_get_name(za, index, 0);
    return std::unexpected(Error::make(std::string(name ? name : "?") + ": " + zip_strerror(za)));
  }
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return std::unexpected(errnoError("open " + p, errno));

  // A buffer the size of a small file, so the many small ones cost little.
  size_t cap = (st.valid & ZIP_STAT_SIZE) ? std::clamp<zip_uint64_t>(st.size, 1, 256 * 1024) : 256 * 1024;
  auto buf = std::make_unique_for_overwrite<char[]>(cap);
  for (;;) {
    zip_int64_t r = zip_fread(zf.get(), buf.get(), cap);
    if (r < 0) {
      Error e = Error::make(std::string(st.name ? st.name : "?") + ": " + zip_file_strerror(zf.get()));
      ::close(fd);
      return std::unexpected(std::move(e));
    }
    if (r == 0) break;
    if (auto s = writeAll(fd, buf.get(), static_cast<size_t>(r), p); !s) {
      ::close(fd);
      return s;
    }
  }
  if (::close(fd) != 0) return std::unexpected(errnoError("close " + p, errno));
  if (::chmod(p.c_str(), perm) != 0) return std::unexpected(errnoError("chmod " + p, errno));
  return {};
}

} // namespace kestro

// Download and unpacking write through raw file descriptors (rawfile.h), which
// take UTF-8 paths on every system. Unpacked entries reach their place
// through below.h, which never follows a link.
#include "fetch.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache.h"
#include "os/below.h"
#include "os/fs.h"
#include "http.h"
#include "os/paths.h"
#include "os/rawfile.h"
#include "os/transient.h"
#include "sha256.h"
#include "os/volume.h"

namespace kestro {

namespace {

// The temporary archive: closed, then deleted, on every way out. Held
// meanwhile, so the fault path deletes it too and no sweep takes it.
struct tempFile {
  int fd = -1;
  std::string path;
  int held = -1;
  ~tempFile() {
    if (fd >= 0) raw::closeFile(fd);
    if (!path.empty()) raw::removeFile(path);
    letGo(held);
  }
};

// Names of the temporary archives: "kestro-", six letters or digits, ".zip".
constexpr std::string_view archivePrefix = "kestro-", archiveSuffix = ".zip";
// Names of the staging folders: ".kestro-unpack-" and up to nine digits.
constexpr std::string_view stagingPrefix = ".kestro-unpack-";

// What begins the error of a download that could not be saved in the
// temporary folder, and what ends the refusal of an entry for the game folder.
constexpr std::string_view savingText = "saving the download: ";
constexpr std::string_view intoGameText = ": it would land in the game folder";

Status writeAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    std::int64_t w = raw::writeSome(fd, p, n);
    if (w < 0) return std::unexpected(errnoError("write " + path, errno));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// The system's path separator: entries named with "/" get backslashes on Windows.
constexpr char sep = static_cast<char>(std::filesystem::path::preferred_separator);

// Lexical clean: no repeated separators, no "." elements, ".." resolved where
// it can be, no trailing separator.
std::string clean(const std::string& p) {
  std::string s = pathText(fsPath(p).lexically_normal());
  while (s.size() > 1 && s.back() == sep) s.pop_back();
  return s.empty() ? "." : s;
}

// The entry's place below the archive's top folder, rest, as clean would
// leave it below a clean prefix, when it needs no cleaning at all: no empty,
// "." or ".." element, no backslash or colon, at most one trailing "/". Most
// entries are such; cleaning each of tens of thousands took longer than
// making their folders.
std::optional<std::string_view> plainRel(std::string_view rest) {
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("\\:") != std::string_view::npos) return std::nullopt;
  for (size_t start = 0; start <= rest.size();) {
    const size_t end = std::min(rest.find('/', start), rest.size());
    const std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  return rest;
}

// The key under which names that differ only in case are one, where names
// are compared without case (Windows, FAT and exFAT drives): ASCII letters
// in lower case. Nothing for a name with letters beyond ASCII, whose case
// rules differ from one file system to the next.
std::optional<std::string> caseless(std::string_view rel) {
  std::string key(rel);
  for (char& c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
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
    // The file-type bits of a Unix mode: 040000 a folder, 0120000 a link.
    return {(mode & 0170000) == 0040000, (mode & 0170000) == 0120000, mode & 0111};
  }
  if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT)
    return {(attr & 0x10) != 0, false, 0};
  return {};
}

// One entry to unpack, decided before anything is written: a folder to make
// or a file to write, at rel below the destination ("" for the destination).
struct job {
  zip_uint64_t index;
  std::string name;  // as the archive gives it, for errors
  std::string rel;
  bool dir = false;
  unsigned perm = 0;
  bool again = false;  // a file that a later entry names again: not written
  bool staged = false; // a file never written in its place (see caseless)
};

// How far the writing of each job's file into a staging folder is: pending,
// then done or failed for good, a failure with its error.
struct written {
  static constexpr int pending = 0, done = 1, failed = 2;
  // Each entry's state is read without a lock: the placing thread mostly
  // finds its next file written, and sleeping on every one of thousands of
  // small files cost more than writing them. When it must sleep, it does so
  // on a mutex and a condition variable rather than waiting on an atomic:
  // where there is no futex (Windows), GCC 12's atomic wait can miss its
  // wake-up, and the placing thread then waits for ever.
  std::vector<std::atomic<int>> state;
  std::vector<std::optional<Error>> err;  // set before its state, read after
  std::vector<std::uint8_t> by;           // the staging folder of a written file, likewise
  // A sleeping placer is woken once a batch of files has been written past
  // where it fell asleep, not for each one: woken per file, it switched in
  // and out as often as there are files. A failure wakes it at once.
  static constexpr size_t batch = 64;
  const size_t files;  // files the writers will mark in all
  std::atomic<size_t> marked{0};
  std::atomic<size_t> wakeAt{0};
  std::atomic<bool> anyFailed{false};
  std::atomic<bool> sleeping{false};
  std::mutex mu;
  std::condition_variable cv;
  written(size_t n, size_t files) : state(n), err(n), by(n), files(files) {}

  void set(size_t k, int to, std::optional<Error> e = std::nullopt) {
    err[k] = std::move(e);
    if (to == failed) anyFailed.store(true);
    state[k].store(to);
    const size_t n = marked.fetch_add(1) + 1;
    // All of these are sequentially consistent: either the sleeper's check
    // under the lock sees this state, or this sees it asleep, with the mark
    // it waits for, and wakes it under the same lock. The last file's mark
    // reaches any mark it waits for.
    if (sleeping.load() && (anyFailed.load() || n >= wakeAt.load())) {
      { std::lock_guard lk(mu); }
      cv.notify_one();
    }
  }
  // Waits until entry k is written or has failed; which of the two. It
  // sleeps at once: spinning or yielding takes the time the writers need
  // where there are no more cores than writers.
  int wait(size_t k) {
    if (int s = state[k].load(); s != pending) return s;
    std::unique_lock lk(mu);
    wakeAt.store(std::min(marked.load() + batch, files));
    sleeping.store(true);
    cv.wait(lk, [&] { return state[k].load() != pending; });
    sleeping.store(false);
    return state[k].load();
  }
};

// Lowers stopAt to k unless it is lower already.
void stopBy(std::atomic<size_t>& stopAt, size_t k) {
  size_t cur = stopAt.load();
  while (k < cur && !stopAt.compare_exchange_weak(cur, k)) {
  }
}

constexpr size_t extractBuffer = 256 * 1024;

// Writes entry index of the archive za through fd, a new file at the path p
// (for errors), and closes it, through buf (bufSize bytes).
Status extract(zip_t* za, zip_uint64_t index, int fd, const std::string& p, char* buf, size_t bufSize) {
  auto fail = [&](const char* what) {
    raw::closeFile(fd);
    const char* entry = zip_get_name(za, index, 0);
    return std::unexpected(Error::make(std::string(entry != nullptr ? entry : "?") + ": " + what));
  };
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> zf(zip_fopen_index(za, index, 0), zip_fclose);
  if (!zf) return fail(zip_strerror(za));
  for (;;) {
    zip_int64_t r = zip_fread(zf.get(), buf, bufSize);
    if (r < 0) return fail(zip_file_strerror(zf.get()));
    if (r == 0) break;
    if (auto s = writeAll(fd, buf, static_cast<size_t>(r), p); !s) {
      raw::closeFile(fd);
      return s;
    }
  }
  if (raw::closeFile(fd) != 0) return std::unexpected(errnoError("close " + p, errno));
  return {};
}

// A written file's staging folder when it was written in its place instead.
constexpr std::uint8_t inPlace = UINT8_MAX;

// What one writer writes with.
struct writer {
  zip_t* za;
  const staged& dir;  // its own staging folder
  std::uint8_t slot;  // dir's place among the staging folders
  below* tree;        // its own walk below the root, for files written in place; or none
  const std::string& root;
};

// Writes the file of job j, entry k: in its place when its folder was made
// ahead (ahead) and nothing stands there yet, else into the writer's staging
// folder, named by k; marks it with the folder it went to.
void writeFile(const writer& wr, const job& j, size_t k, bool ahead, written& w, std::atomic<size_t>& stopAt, char* buf,
               size_t bufSize) {
  if (j.dir) return;
  std::uint8_t to = wr.slot;
  if (!j.again) {
    int fd = ahead && wr.tree ? wr.tree->createInPlace(j.rel, j.perm) : -1;
    std::string p;
    if (fd >= 0) {
      to = inPlace;
      p = wr.root + "/" + j.rel;
    } else {
      const std::string name = std::to_string(k);
      p = wr.dir.path + "/" + name;
      fd = wr.dir.create(name, j.perm);
    }
    Status s = fd >= 0 ? extract(wr.za, j.index, fd, p, buf, bufSize) : std::unexpected(errnoError("open " + p, errno));
    if (!s) {
      // What it wrote of a file it failed is not left in its place.
      if (to == inPlace) wr.tree->removeMade(j.rel, false);
      w.set(k, written::failed, s.error());
      stopBy(stopAt, k);
      return;
    }
  }
  w.by[k] = to;
  w.set(k, written::done);
}

// The folder an entry is made in, or is.
std::string_view folderOf(const job& j) {
  const size_t slash = j.rel.rfind('/');
  if (j.dir) return j.rel;
  return slash == std::string::npos ? std::string_view() : std::string_view(j.rel).substr(0, slash);
}

// The entries in runs that writers take one at a time: the entries of one
// folder, at most 64. Two writers creating files in one folder at once wait
// on its lock, in the kernel, for each file. The end of jobs ends the last.
std::vector<size_t> runsOf(const std::vector<job>& jobs) {
  std::vector<size_t> starts;
  for (size_t k = 0; k < jobs.size(); k++)
    if (k == 0 || k - starts.back() == 64 || folderOf(jobs[k]) != folderOf(jobs[k - 1])) starts.push_back(k);
  starts.push_back(jobs.size());
  return starts;
}

// Writes the files of jobs run by run (runs, the next to take in nextRun),
// those before aheadUpTo with their folders made ahead, until all are taken
// or an entry at or before the next one has failed. bufSize is the buffer's
// size.
void writeFiles(const writer& wr, const std::vector<job>& jobs, const std::vector<size_t>& runs, size_t aheadUpTo,
                written& w, std::atomic<size_t>& nextRun, std::atomic<size_t>& stopAt, size_t bufSize) {
  // One buffer per thread, not per file: thousands of small files must not
  // each cost an allocation. Not thread_local: with mingw's emulated TLS, a
  // thread_local's destructor can run on storage already freed at thread exit.
  auto buf = std::make_unique_for_overwrite<char[]>(bufSize);
  for (;;) {
    const size_t r = nextRun.fetch_add(1);
    if (r + 1 >= runs.size()) return;
    for (size_t k = runs[r]; k < runs[r + 1]; k++) {
      if (k > stopAt.load()) return;
      writeFile(wr, jobs[k], k, k < aheadUpTo && !jobs[k].staged, w, stopAt, buf.get(), bufSize);
    }
  }
}

// The staging folders of one unpacking, one per writer, each held while it
// is in use and removed with what is left in it on every way out.
struct stagingFolders {
  std::vector<staged> dirs;
  std::vector<int> held;

  // Makes up to want folders in tree; fewer when a further one can't be made
  // or held (its writer isn't needed), and the first's error when none can.
  Status make(below& tree, unsigned want) {
    for (unsigned t = 0; t < want; t++) {
      auto st = tree.stage();
      if (!st) return t == 0 ? std::unexpected(st.error()) : Status{};
      // Held, so the fault path removes it too and no sweep takes it.
      auto h = hold(st->path);
      if (!h) {
        raw::removeTree(st->path);
        return t == 0 ? std::unexpected(h.error()) : Status{};
      }
      dirs.push_back(std::move(*st));
      held.push_back(*h);
    }
    return {};
  }
  ~stagingFolders() {
    for (size_t t = 0; t < dirs.size(); t++) {
      raw::removeTree(dirs[t].path);
      letGo(held[t]);
    }
  }
};

// The first of jobs that would land inside the folder game: a folder on its
// way below root is the game folder, compared by identity, so no other path
// to it hides it. Only looked for when root holds the game folder; each
// folder is looked at once.
std::optional<size_t> intoGameAt(const std::vector<job>& jobs, const std::string& root, const std::string& game) {
  const std::optional<folderId> gameId = idOf(game), rootId = idOf(root);
  if (!gameId || !rootId) return std::nullopt;
  if (const auto up = lineage(game); std::ranges::find(up, *rootId) == up.end()) return std::nullopt;
  std::unordered_map<std::string, bool> known{{"", rootId == gameId}};
  // Whether the folder rel ("/"-separated) is the game folder or lies in it.
  auto in = [&](std::string_view rel) {
    size_t end = 0;
    bool found = known[""];
    while (!found && end < rel.size()) {
      end = std::min(rel.find('/', end + 1), rel.size());
      const std::string part(rel.substr(0, end));
      auto [it, fresh] = known.try_emplace(part, false);
      if (fresh) it->second = idOf(join(root, part)) == gameId;
      found = it->second;
    }
    return found;
  };
  for (size_t k = 0; k < jobs.size(); k++) {
    const std::string_view rel = jobs[k].rel;
    const size_t slash = rel.rfind('/');
    if (in(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash))) return k;
  }
  return std::nullopt;
}

struct zipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using zipHandle = std::unique_ptr<zip_t, zipCloser>;

// The archive read through one file descriptor with a large read-ahead buffer.
// libzip's own file reader seeks and reads a few kilobytes at a time, twice per
// entry; with thousands of small entries those system calls cost more than
// inflating them.
struct zipFile {
  static constexpr size_t cap = 1 << 20;
  int fd = -1;
  size_t bufCap = 0;  // at most cap, and no more than the archive holds
  zip_uint64_t size = 0;
  zip_uint64_t pos = 0;
  zip_uint64_t bufAt = 0;  // archive offset of buf[0]
  size_t bufLen = 0;
  std::unique_ptr<char[]> buf;
  zip_error_t err{};

  zip_int64_t read(char* out, zip_uint64_t len) {
    zip_uint64_t done = 0;
    while (done < len && pos < size) {
      if (pos < bufAt || pos >= bufAt + bufLen) {
        std::int64_t r = raw::readAt(fd, buf.get(), bufCap, pos);
        if (r < 0) {
          zip_error_set(&err, ZIP_ER_READ, errno);
          return -1;
        }
        if (r == 0) break;
        bufAt = pos;
        bufLen = static_cast<size_t>(r);
      }
      zip_uint64_t n = std::min(len - done, bufAt + bufLen - pos);
      std::memcpy(out + done, buf.get() + (pos - bufAt), n);
      done += n;
      pos += n;
    }
    return static_cast<zip_int64_t>(done);
  }

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* f = static_cast<zipFile*>(self);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: f->pos = 0; return 0;
      case ZIP_SOURCE_READ: return f->read(static_cast<char*>(data), len);
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &f->err);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = f->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&f->err, data, len);
      case ZIP_SOURCE_FREE: delete f; return 0;
      case ZIP_SOURCE_SEEK: {
        zip_int64_t np = zip_source_seek_compute_offset(f->pos, f->size, data, len, &f->err);
        if (np < 0) return -1;
        f->pos = static_cast<zip_uint64_t>(np);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(f->pos);
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default: zip_error_set(&f->err, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

  ~zipFile() {
    if (fd >= 0) raw::closeFile(fd);
    zip_error_fini(&err);
  }
};

Result<zipHandle> openZip(const std::string& zipPath) {
  auto f = std::make_unique<zipFile>();
  zip_error_init(&f->err);
  f->fd = raw::openRead(zipPath);
  if (f->fd < 0 || raw::sizeOf(f->fd, f->size) != 0) return std::unexpected(errnoError("open " + zipPath, errno));
  f->bufCap = static_cast<size_t>(std::clamp<zip_uint64_t>(f->size, 1, zipFile::cap));
  f->buf = std::make_unique_for_overwrite<char[]>(f->bufCap);
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_function_create(zipFile::callback, f.get(), &ze);
  if (src != nullptr) {
    (void)f.release();  // the source owns it now and frees it with ZIP_SOURCE_FREE
    if (zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze)) {
      zip_error_fini(&ze);
      return zipHandle(za);
    }
    zip_source_free(src);
  }
  Error e = Error::make(zipPath + ": " + zip_error_strerror(&ze));
  zip_error_fini(&ze);
  return std::unexpected(std::move(e));
}

} // namespace

Status fetch(const std::string& repo, const std::string& ref, const std::string& dest, std::string_view host,
             const fetchHooks& hooks) {
  // A working copy is the user's: the build uses it as it is.
  std::error_code ec;
  if (std::filesystem::is_directory(fsPath(join(dest, ".git")), ec)) return {};

  const bool keeping = !hooks.kept.empty() && immutable(ref);
  if (keeping) {
    trimKept(hooks.kept);
    if (auto kept = findKept(hooks.kept, repo, ref)) {
      if (hooks.reusing) hooks.reusing(*kept);
      auto done = unzip(*kept, dest, hooks.game);
      // A folder that can't be written, or the game folder in the way, is no
      // fault of the archive; one that can't be read as an archive is of no
      // use, and is downloaded again.
      if (done || systemCause(done.error()) != nullptr || intoGame(done.error())) return done;
      forgetKept(hooks.kept, repo, ref);
    }
  }

  // What a killed download left.
  sweep(tempDir(), archivePrefix, 6, archiveSuffix);
  std::string url = std::string(host) + "/" + repo + "/archive/" + ref + ".zip";
  tempFile tmp;
  std::optional<Error> saveErr;
  sha256 hash;
  // The temporary folder's own failure: the user acts on that folder, not on
  // the connection nor the build folder.
  auto saving = [&](Error e) {
    saveErr = Error::wrap(std::string(savingText), std::move(e));
    return std::unexpected(*saveErr);
  };
  httpSink sink{
      .open = [&]() -> Status {
        // A try after a failed one starts over.
        if (tmp.fd >= 0) raw::closeFile(std::exchange(tmp.fd, -1));
        if (!tmp.path.empty()) raw::removeFile(std::exchange(tmp.path, std::string()));
        letGo(std::exchange(tmp.held, -1));
        hash = sha256{};
        std::string name = join(tempDir(), std::string(archivePrefix) + "XXXXXX" + std::string(archiveSuffix));
        // Not inherited, so that no program started meanwhile holds it.
        int fd = raw::createTemp(name, static_cast<int>(archiveSuffix.size()));
        if (fd < 0) return saving(errnoError("create " + name, errno));
        tmp.fd = fd;
        tmp.path = name;
        auto held = hold(name);
        if (!held) return saving(held.error());
        tmp.held = *held;
        return {};
      },
      .write = [&](std::string_view d) -> Status {
        if (keeping) hash.add(d);
        if (auto s = writeAll(tmp.fd, d.data(), d.size(), tmp.path); !s) return saving(s.error());
        return {};
      },
  };
  httpOptions opt;
  opt.stop = hooks.stop;
  opt.progress = hooks.progress;
  auto reply = getRetried(url, opt, sink, hooks.retrying);
  if (!reply) {
    if (saveErr) return std::unexpected(*saveErr);
    if (tmp.fd < 0) return std::unexpected(reply.error());
    return std::unexpected(Error::wrap("downloading " + repo + ": ", reply.error()));
  }
  if (reply->code != 200) return std::unexpected(Error::make("downloading " + repo + ": " + reply->status));
  int fd = tmp.fd;
  tmp.fd = -1;
  if (raw::closeFile(fd) != 0) return saving(errnoError("close " + tmp.path, errno));
  // Kept before unpacking: a setup that fails, or a full build folder, is
  // just what the next try should not download again for. Keeping is a
  // favour: when it fails, the archive is unpacked from where it is.
  if (keeping) {
    if (auto kept = keep(hooks.kept, repo, ref, tmp.path, hash.hex())) {
      auto done = unzip(*kept, dest, hooks.game);
      if (!done && systemCause(done.error()) == nullptr && !intoGame(done.error())) forgetKept(hooks.kept, repo, ref);
      return done;
    }
  }
  return unzip(tmp.path, dest, hooks.game);
}

bool savingFailed(const Error& e) { return e.text().starts_with(savingText); }

bool intoGame(const Error& e) { return e.text().ends_with(intoGameText); }

Status unzip(const std::string& zipPath, const std::string& dest, const std::string& game) {
  // Each further writer (below) reads through a handle of its own. Opening
  // one reads the archive's whole directory, which for a large archive takes
  // as long as deciding its entries: so they are opened meanwhile, on a
  // thread of their own. One that can't be opened leaves its work to the
  // others.
  const unsigned most = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<zipHandle> more(most - 1);
  std::jthread opening;
  try {
    if (!more.empty())
      opening = std::jthread([&] {
        for (zipHandle& h : more)
          if (auto o = openZip(zipPath)) h = std::move(*o);
      });
  } catch (const std::system_error&) {
    more.clear();  // no thread to spare: one writer does the work
  }
  auto opened = openZip(zipPath);
  if (!opened) return std::unexpected(opened.error());
  zip_t* za = opened->get();
  std::string root = clean(dest);
  std::string prefix = root + sep;
  // Whether a plain entry's place, joined to the prefix, comes out of
  // cleaning as it went in (not so for a root such as "/" or ".").
  const bool plainPrefix = clean(prefix + "x") == prefix + "x";

  // One pass in archive order decides every entry, up to the first that leads
  // outside the folder; nothing is written yet.
  std::optional<Error> outside;
  std::vector<job> jobs;
  std::unordered_map<std::string, size_t> seen;  // a file's rel -> its job
  std::unordered_map<std::string, size_t> caseFolded;  // a file's caseless rel -> its first job
  size_t files = 0;
  zip_uint64_t biggest = 0;  // the largest file's size, as the archive says
  zip_int64_t n = zip_get_num_entries(za, 0);
  jobs.reserve(static_cast<size_t>(std::max<zip_int64_t>(n, 0)));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(n); i++) {
    const char* raw = zip_get_name(za, i, 0);
    if (raw == nullptr) {
      outside = Error::make(zipPath + ": " + zip_strerror(za));
      break;
    }
    std::string name = raw;
    auto slash = name.find('/');
    if (slash == std::string::npos || slash + 1 == name.size()) continue;
    entryMode m = modeOf(za, i);
    // Below the root, entries are named with "/" on every system.
    std::string rel;
    if (auto plain = plainPrefix ? plainRel(std::string_view(name).substr(slash + 1)) : std::nullopt) {
      rel = *plain;
    } else {
      std::string p = clean(prefix + name.substr(slash + 1));
      // An entry that cleans to the destination itself is that folder.
      if (p == root) {
        jobs.emplace_back(i, std::move(name), "", true);
        continue;
      }
      if (!p.starts_with(prefix)) {
        outside = Error::make(name + ": a path outside the folder");
        break;
      }
      rel = p.substr(prefix.size());
      std::replace(rel.begin(), rel.end(), sep, '/');
    }
    if (name.ends_with('/') || m.dir) {
      jobs.emplace_back(i, std::move(name), std::move(rel), true);
      continue;
    }
    if (m.link) continue;
    // A path named twice is written once, with the later entry, as writing
    // both in order would leave it.
    if (auto [it, fresh] = seen.try_emplace(rel, jobs.size()); !fresh) {
      jobs[it->second].again = true;
      it->second = jobs.size();
    }
    // Where case doesn't count, names that differ only in case are one
    // file, which the later entry must win: such files, and those whose case
    // rules aren't known, are put in place in order, never written there
    // ahead of it.
    bool staged = true;
    if (auto key = caseless(rel)) {
      auto [it, fresh] = caseFolded.try_emplace(std::move(*key), jobs.size());
      staged = !fresh && jobs[it->second].rel != rel;
      if (staged) jobs[it->second].staged = true;
    }
    jobs.emplace_back(i, std::move(name), std::move(rel), false, 0644u | m.exec, false, staged);
    files++;
    if (zip_stat_t st; zip_stat_index(za, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0)
      biggest = std::max(biggest, st.size);
  }
  if (jobs.empty()) {
    if (outside) return std::unexpected(*outside);
    return {};
  }
  // The game folder may lie below the destination (the build folder's
  // "game"): an archive that would write there is refused as a whole.
  if (!game.empty())
    if (auto k = intoGameAt(jobs, root, game))
      return std::unexpected(Error::make(jobs[*k].name + std::string(intoGameText)));

  auto tree = openBelow(root);
  if (!tree) return std::unexpected(tree.error());
  // What a killed unpacking left.
  sweep(root, stagingPrefix, 9, "");

  // Inflating is the bulk of the work, done by threads with a handle of the
  // archive each, writing files in their places where they can, else into a
  // staging folder each. This thread puts every entry in its place in archive
  // order, and after a failed entry takes away what was written beyond it.
  // No more threads than files: each costs a handle with its buffer.
  const unsigned want = static_cast<unsigned>(std::min<size_t>(most, files));
  stagingFolders staging;
  if (auto made = staging.make(*tree, want); !made) return std::unexpected(made.error());
  const unsigned writers = static_cast<unsigned>(staging.dirs.size());

  // The folders are made ahead, in archive order, each with the first entry
  // that needs it, so that the writers can write files in their places; up
  // to the first entry whose folder can't be made so (a link, a file, a
  // failure), which is left to the placing below, as is everything after
  // it. A folder made where some entry writes a file (case aside) is not
  // made ahead.
  std::vector<std::pair<size_t, std::string>> madeAhead;
  size_t aheadUpTo = 0;
  for (; aheadUpTo < jobs.size(); aheadUpTo++) {
    std::vector<std::string> made;
    const bool ok = tree->ahead(folderOf(jobs[aheadUpTo]), made);
    const bool clash = std::ranges::any_of(made, [&](const std::string& m) {
      const auto key = caseless(m);
      return seen.contains(m) || (key && caseFolded.contains(*key));
    });
    if (clash)
      for (auto m = made.rbegin(); m != made.rend(); ++m) tree->removeMade(*m, true);
    else
      for (std::string& m : made) madeAhead.emplace_back(aheadUpTo, std::move(m));
    if (!ok || clash) break;
  }

  written w(jobs.size(), files);
  const std::vector<size_t> runs = runsOf(jobs);
  std::atomic<size_t> nextRun{0};
  std::atomic<size_t> stopAt{SIZE_MAX};
  // Small archives need no large buffers; a size the archive misstates only
  // costs more reads.
  const size_t bufSize = static_cast<size_t>(std::clamp<zip_uint64_t>(biggest, 1, extractBuffer));
  std::vector<std::jthread> threads;
  auto spawn = [&](auto work) {
    try {
      threads.emplace_back(std::move(work));
      return true;
    } catch (const std::system_error&) {
      // No thread to spare: the ones running share the work.
      return false;
    }
  };
  auto writeInto = [&](zip_t* handle, unsigned t) {
    // Its own walk, as each holds the folder it is in open; without one,
    // every file goes through the staging folder.
    std::optional<below> mine;
    if (aheadUpTo > 0)
      if (auto b = openBelow(root)) mine = std::move(*b);
    writeFiles({handle, staging.dirs[t], static_cast<std::uint8_t>(t), mine ? &*mine : nullptr, root}, jobs, runs,
               aheadUpTo, w, nextRun, stopAt, bufSize);
  };
  const bool first = writers > 0 && spawn([&] { writeInto(za, 0); });
  if (opening.joinable()) opening.join();
  for (unsigned t = 1; t < writers && t <= more.size(); t++)
    if (more[t - 1]) spawn([&, t] { writeInto(more[t - 1].get(), t); });
  // Without the first thread, this one writes every file still untaken, then
  // places them.
  if (writers > 0 && !first) writeInto(za, 0);

  std::optional<Error> fail;
  size_t failAt = 0;
  for (size_t k = 0; k < jobs.size() && !fail; k++) {
    const job& j = jobs[k];
    Result<bool> put = true;
    if (j.dir) {
      put = tree->folder(j.rel);
    } else {
      if (w.wait(k) == written::failed)
        put = std::unexpected(*w.err[k]);
      else if (!j.again && w.by[k] != inPlace)
        put = tree->place(staging.dirs[w.by[k]], std::to_string(k), j.rel);
    }
    if (!put)
      fail = put.error();
    else if (!*put)
      fail = Error::make(j.name + ": a path outside the folder");
    if (fail) {
      failAt = k;
      stopBy(stopAt, k);
    }
  }
  threads.clear();

  if (fail) {
    // Nothing after the failed entry stays: neither the files written in
    // their places nor the folders made ahead for it.
    for (size_t k = failAt + 1; k < jobs.size(); k++)
      if (!jobs[k].dir && w.state[k].load() == written::done && w.by[k] == inPlace) tree->removeMade(jobs[k].rel, false);
    for (auto m = madeAhead.rbegin(); m != madeAhead.rend() && m->first > failAt; ++m) tree->removeMade(m->second, true);
    return std::unexpected(*fail);
  }
  if (outside) return std::unexpected(*outside);
  return {};
}

} // namespace kestro

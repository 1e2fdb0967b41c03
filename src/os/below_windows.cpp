// Walking below a root on Windows: each folder on the way is opened without
// following a reparse point and held open without delete sharing, with a
// right that takes part in sharing (traversing it), so it can't be renamed or
// swapped for a link while the walk goes on. A link on the way refuses the
// path; only name surrogates (symbolic links, junctions) are links: a folder
// or file that a sync client made a placeholder is itself.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <random>
#include <utility>
#include <vector>

#include "os/below.h"
#include "os/handle_windows.h"
#include "os/rawfile.h"
#include "os/wide_windows.h"

namespace kestro {

namespace {

// What stands at a path, looked at without following a reparse point.
enum class kind { folder, link, other };

// The reparse tag of the reparse point open as h at path: from the handle,
// else (Wine) from the folder's listing of it.
DWORD tagOf(HANDLE h, const std::wstring& path) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) && info.ReparseTag != 0)
    return info.ReparseTag;
  WIN32_FIND_DATAW found{};
  HANDLE f = FindFirstFileW(path.c_str(), &found);
  if (f == INVALID_HANDLE_VALUE) return IO_REPARSE_TAG_SYMLINK;
  FindClose(f);
  return found.dwReserved0;
}

// How a walk treats a folder that is missing.
enum class missing { make, stop };

// Opens path without following a reparse point, held against renaming and
// deleting; made as a folder when it is missing (made tells). With stop, a
// missing folder is no handle and kind other.
Result<std::pair<Handle, kind>> enter(const std::wstring& path, const std::string& shown, missing m = missing::make,
                                      bool* made = nullptr) {
  for (int tries = 0; tries < 3; tries++) {
    // Rights that only read attributes take no part in sharing: with them the
    // handle would hold nothing.
    Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.h) {
      const DWORD err = GetLastError();
      if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return std::unexpected(sysError("open " + shown, err));
      if (m == missing::stop) return std::pair{Handle(), kind::other};
      if (CreateDirectoryW(path.c_str(), nullptr)) {
        if (made) *made = true;
      } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        return std::unexpected(sysError("mkdir " + shown));
      }
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.h, &info)) return std::unexpected(sysError("open " + shown));
    // Some systems (Wine) leave the reparse mark out of what the handle
    // reports; the path's own attributes carry it.
    const DWORD byPath = GetFileAttributesW(path.c_str());
    const DWORD attrs = info.dwFileAttributes | (byPath == INVALID_FILE_ATTRIBUTES ? 0 : byPath);
    const kind k = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && linkTag(tagOf(h.h, path)) ? kind::link
                   : (attrs & FILE_ATTRIBUTE_DIRECTORY)                           ? kind::folder
                                                                                  : kind::other;
    return std::pair{std::move(h), k};
  }
  // Made and gone again, three times over: someone else is at work here.
  return std::unexpected(sysError("mkdir " + shown, ERROR_BUSY));
}

// Removes the link at path itself, never what it points to.
bool removeLink(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                                        : DeleteFileW(path.c_str());
}

} // namespace

struct below::Impl {
  std::string root;
  Handle rootHandle;
  std::string lastRel;        // the folder whose chain is held in chain
  std::vector<Handle> chain;  // every folder from below the root to lastRel

  // Always the \\?\ form: an entry named like a device ("aux.c") is a file.
  std::wstring wide(std::string_view rel) const { return longPath(root + (rel.empty() ? "" : "\\" + std::string(rel))); }

  // Makes the folder rel with its parents; false when a link stands on the
  // way (or with stop, a folder is missing). With replace, a link at rel
  // itself is replaced by a folder. Folders made are appended to made, if
  // given.
  Result<bool> reach(std::string_view rel, bool replace, missing m = missing::make,
                     std::vector<std::string>* made = nullptr) {
    if (rel.empty() || (rel == lastRel && !chain.empty())) return true;
    std::vector<Handle> held;
    for (std::size_t start = 0;;) {
      const std::size_t slash = rel.find('/', start);
      const bool final = slash == std::string_view::npos;
      const std::string_view sub = rel.substr(0, final ? rel.size() : slash);
      const std::string shown = root + "/" + std::string(sub);
      bool madeIt = false;
      auto next = enter(wide(sub), shown, m, &madeIt);
      if (!next) return std::unexpected(next.error());
      if (madeIt && made) made->emplace_back(sub);
      if (!next->first.h && m == missing::stop) return false;
      if (next->second == kind::link) {
        if (!final || !replace) return false;
        next->first = Handle();
        if (!removeLink(wide(sub))) return std::unexpected(sysError("remove " + shown));
        next = enter(wide(sub), shown);
        if (!next) return std::unexpected(next.error());
        if (next->second == kind::link) return false;
      }
      if (next->second != kind::folder) return std::unexpected(sysError("mkdir " + shown, ERROR_DIRECTORY));
      held.push_back(std::move(next->first));
      if (final) break;
      start = slash + 1;
    }
    chain = std::move(held);
    lastRel = rel;
    return true;
  }
};

// Files in a staging folder are reached by its path: a few per file, against
// the many folders of a walk, and long paths keep working as they do
// everywhere else.
struct staged::Impl {};

staged::staged() = default;
staged::staged(staged&&) noexcept = default;
staged& staged::operator=(staged&&) noexcept = default;
staged::~staged() = default;

// Windows keeps one mode bit, read-only, which an unpacked file never gets.
int staged::create(const std::string& name, unsigned perm) const { return raw::createFile(path + "/" + name, perm); }

below::below() = default;
below::below(below&&) noexcept = default;
below& below::operator=(below&&) noexcept = default;
below::~below() = default;

Result<below> openBelow(const std::string& root) {
  below b;
  b.impl = std::make_unique<below::Impl>();
  b.impl->root = root;
  const std::wstring w = b.impl->wide("");
  // Missing parents first, each made in turn; the root's own path may hold links.
  const std::size_t from = w.starts_with(LR"(\\?\)") ? 7 : 3;
  for (std::size_t at = w.find(L'\\', from); at != std::wstring::npos; at = w.find(L'\\', at + 1))
    CreateDirectoryW(w.substr(0, at).c_str(), nullptr);
  if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return std::unexpected(sysError("mkdir " + root));
  b.impl->rootHandle = Handle(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!b.impl->rootHandle.h) return std::unexpected(sysError("open " + root));
  return b;
}

Result<bool> below::folder(std::string_view rel) { return impl->reach(rel, true); }

Result<bool> below::place(const staged& from, const std::string& name, std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  auto at = impl->reach(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash), false);
  if (!at || !*at) return at;
  const std::wstring to = impl->wide(rel);
  const std::wstring src = widePath(from.path + "/" + name);
  // A rename replaces the name itself: a file link standing there goes, and
  // what it points to stays. A folder link refuses it, so it goes first.
  if (!moveReplacing(src, to)) {
    DWORD err = GetLastError();
    const DWORD a = GetFileAttributesW(to.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      if (removeLink(to) && moveReplacing(src, to)) return true;
      err = GetLastError();
    }
    return std::unexpected(sysError("write " + impl->root + "/" + std::string(rel), err));
  }
  return true;
}

Result<staged> below::stage() {
  std::mt19937_64 rng{std::random_device{}()};
  for (int tries = 0;; tries++) {
    const std::string name = ".kestro-unpack-" + std::to_string(rng() % 1000000000);
    if (CreateDirectoryW(impl->wide(name).c_str(), nullptr)) {
      staged s;
      s.impl = std::make_unique<staged::Impl>();
      s.path = impl->root + "/" + name;
      return s;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS || tries == 20)
      return std::unexpected(sysError("mkdir " + impl->root + "/" + name));
  }
}

bool below::ahead(std::string_view rel, std::vector<std::string>& made) {
  auto at = impl->reach(rel, false, missing::make, &made);
  return at && *at;
}

int below::createInPlace(std::string_view rel, unsigned) {
  const std::size_t slash = rel.rfind('/');
  auto at = impl->reach(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash), false, missing::stop);
  if (!at || !*at) return -1;
  // Only a new file: whatever stands there (a file, a link) is replaced
  // through a staging folder, in order.
  return _wopen(impl->wide(rel).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

void below::removeMade(std::string_view rel, bool folder) {
  // A folder held open can't be removed: the walk lets go of it first.
  if (folder) {
    impl->chain.clear();
    impl->lastRel.clear();
  }
  const std::wstring w = impl->wide(rel);
  (void)(folder ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str()));
}

} // namespace kestro

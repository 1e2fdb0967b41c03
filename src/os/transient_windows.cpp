// Holding is a handle on the path that shares everything (the program's own
// opens of a held file share deletion too). A held file is
// opened to be deleted on close, so the system removes it when the last
// handle goes, also when the process is killed or the session ends; a held
// folder stays until the next sweep. A sweep opens a path with delete access,
// sharing nothing: that fails while a holder's handle or a writer's is open;
// a file it can open so is deleted through that handle, a folder by name.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "os/handle_windows.h"
#include "os/rawfile.h"
#include "os/transient.h"
#include "os/wide_windows.h"

namespace kestro {

namespace {

// One held path. state goes free -> filling -> held -> free; removeHeld reads
// only held entries.
constexpr std::size_t pathRoom = 32768;  // the longest path, with its end

struct heldPath {
  static constexpr int free = 0, filling = 1, held = 2;
  std::atomic<int> state{free};
  HANDLE h = nullptr;
  bool dir = false;
  std::wstring path;  // made while filling, read only while held
};
heldPath table[16];

constexpr DWORD asIs = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// A letter or a digit of ASCII.
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

Result<int> hold(const std::string& path) {
  const std::wstring w = longPath(path);
  if (w.size() >= pathRoom) return std::unexpected(errnoError("hold " + path, ENAMETOOLONG));
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(sysError("open " + path));
  const bool dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Refused for sharing while a sweep has it open: it is being removed.
  // A file's handle deletes it on close; a folder's lists it, a right that
  // takes part in sharing, and leaves its listing to anyone.
  Handle h(CreateFileW(w.c_str(), dir ? FILE_LIST_DIRECTORY : DELETE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       asIs | (dir ? 0 : FILE_FLAG_DELETE_ON_CLOSE), nullptr));
  if (!h.h) return std::unexpected(sysError("open " + path));
  for (int i = 0; i < static_cast<int>(std::size(table)); ++i) {
    int expected = heldPath::free;
    if (!table[i].state.compare_exchange_strong(expected, heldPath::filling)) continue;
    table[i].path = w;
    table[i].dir = dir;
    table[i].h = std::exchange(h.h, nullptr);
    table[i].state.store(heldPath::held);
    return i;
  }
  return std::unexpected(errnoError("hold " + path, EMFILE));
}

void letGo(int held) {
  if (held < 0 || held >= static_cast<int>(std::size(table))) return;
  heldPath& h = table[held];
  int expected = heldPath::held;
  if (!h.state.compare_exchange_strong(expected, heldPath::filling)) return;
  CloseHandle(std::exchange(h.h, nullptr));
  h.state.store(heldPath::free);
}

void removeHeld() {
  for (heldPath& h : table) {
    if (h.state.load() != heldPath::held) continue;
    if (!h.dir) {
      DeleteFileW(h.path.c_str());
      continue;
    }
    // The folder's files, then the folder, which goes when the hold ends.
    WIN32_FIND_DATAW e;
    wchar_t pattern[pathRoom + 2];
    const std::size_t n = h.path.size();
    wmemcpy(pattern, h.path.c_str(), n);
    wmemcpy(pattern + n, L"\\*", 3);
    HANDLE f = FindFirstFileW(pattern, &e);
    if (f != INVALID_HANDLE_VALUE) {
      do {
        const std::size_t len = wcslen(e.cFileName);
        if (n + 1 + len >= std::size(pattern)) continue;
        wmemcpy(pattern + n + 1, e.cFileName, len + 1);
        DeleteFileW(pattern);
      } while (FindNextFileW(f, &e));
      FindClose(f);
    }
    RemoveDirectoryW(h.path.c_str());
  }
}

void sweep(const std::string& folder, std::string_view prefix, std::size_t most, std::string_view suffix) {
  const std::wstring dir = longPath(folder);
  WIN32_FIND_DATAW e;
  HANDLE f = FindFirstFileW((dir + L"\\*").c_str(), &e);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = narrow(e.cFileName);
    if (name.size() <= prefix.size() + suffix.size() || name.size() > prefix.size() + most + suffix.size() ||
        !name.starts_with(prefix) || !name.ends_with(suffix))
      continue;
    bool plain = true;
    for (std::size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) plain = plain && alnum(name[i]);
    // A link stands for something elsewhere: never followed, never removed.
    if (!plain || (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    const std::wstring p = dir + L"\\" + e.cFileName;
    Handle h(CreateFileW(p.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, asIs, nullptr));
    if (!h.h) continue;
    if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Listing a folder takes a handle this one's sharing would refuse: the
      // folder is removed by name once it is closed. Only an unpacking into
      // this build root makes such a folder, and the root's lock keeps a
      // second one out.
      h = Handle();
      raw::removeTree(folder + "\\" + name);
    } else {
      FILE_DISPOSITION_INFO gone{TRUE};
      SetFileInformationByHandle(h.h, FileDispositionInfo, &gone, sizeof gone);
    }
  } while (FindNextFileW(f, &e));
  FindClose(f);
}

} // namespace kestro

// Folders by identity on Windows: the volume's serial number and the file ID
// that GetFileInformationByHandle reports, and the folders above a folder's
// final path, the one the system resolves junctions and links to.
#include <windows.h>

#include <filesystem>

#include "os/fs.h"
#include "os/handle_windows.h"
#include "os/paths.h"
#include "os/volume.h"
#include "os/wide_windows.h"

namespace kestro {

namespace {

// p opened for its attributes only, links followed; a folder needs backup
// semantics to be opened at all.
Handle openFolder(const std::string& p) {
  return Handle(CreateFileW(widePath(p).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::optional<folderId> idOfOpen(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == nullptr || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return std::nullopt;
  return folderId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The path the system resolves the open folder h to, in its plain form
// (C:\a\b, or \\server\share\a for a share).
std::optional<std::string> finalPath(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (int tries = 0; tries < 3; tries++) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      std::string s = narrow(buf);
      if (s.starts_with("\\\\?\\UNC\\")) return "\\\\" + s.substr(8);
      if (s.starts_with("\\\\?\\")) return s.substr(4);
      return s;
    }
    buf.resize(n);
  }
  return std::nullopt;
}

} // namespace

std::optional<folderId> idOf(const std::string& p) {
  if (p.empty()) return std::nullopt;
  Handle h = openFolder(p);
  return idOfOpen(h.h);
}

std::vector<folderId> lineage(const std::string& p) {
  namespace fs = std::filesystem;
  fs::path at = fsPath(absolute(p));
  Handle h = openFolder(pathText(at));
  while (h.h == nullptr && at.has_relative_path()) {
    at = at.parent_path();
    h = openFolder(pathText(at));
  }
  std::vector<folderId> ids;
  const std::optional<std::string> real = h.h != nullptr ? finalPath(h.h) : std::nullopt;
  if (!real) {
    if (auto id = idOfOpen(h.h)) ids.push_back(*id);
    return ids;
  }
  for (fs::path up = fsPath(*real);; up = up.parent_path()) {
    if (auto id = idOf(pathText(up))) ids.push_back(*id);
    if (!up.has_relative_path()) break;
  }
  return ids;
}

bool noExec(const std::string&) { return false; }

} // namespace kestro

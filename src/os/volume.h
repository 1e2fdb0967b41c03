// What the file system says about a folder, beyond its name: which folder it
// is (its identity, the same through every path that reaches it: a link, a
// bind mount, a second mount, a junction, a case-variant name), the folders
// above it, whether its drive lets programs run, and how much room is left.
// volume_posix.cpp and volume_windows.cpp implement it for each system.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestro {

// A folder's identity: its device and inode, or on Windows its volume's
// serial number and its file ID.
struct folderId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  auto operator<=>(const folderId&) const = default;
};

// The identity of the folder at p, links followed; nothing when p is no folder.
std::optional<folderId> idOf(const std::string& p);

// The identities of p's nearest existing folder (p itself when it exists,
// links followed) and of every folder that holds it, up to the file
// system's root: the folders a write at p lands in, whatever path names them.
std::vector<folderId> lineage(const std::string& p);

// Whether the drive that holds p (or its nearest existing folder) is mounted
// so that no program on it may run. Never on Windows.
bool noExec(const std::string& p);

} // namespace kestro

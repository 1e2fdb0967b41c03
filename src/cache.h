// Archives kept for the next build. The source archive of an immutable
// revision (a full 40-digit revision id) is kept after its download in the
// user's cache folder, named by repository, revision and its SHA-256, so that
// a build tried again unpacks it instead of downloading it again. A kept
// archive whose bytes no longer match its hash is removed. The folder holds
// nothing older than 7 days and no more than 2 GB, the oldest going first;
// a build that succeeds removes the archives of its sources.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/error.h"

namespace kestro {

// How long a kept archive stays, and how much the folder holds at most.
inline constexpr std::chrono::hours keptFor{24 * 7};
inline constexpr std::uint64_t keptMost = 2ull << 30;

// The folder of kept archives: "kestro-launcher" in the user's cache folder
// ("kestro-launcher\cache" on Windows, whose local application-data folder
// holds more than caches). Empty when the system names no cache folder.
std::string keptDir();

// Whether ref names one revision for good: 40 hexadecimal digits. Branches
// and tags move, so their archives are never kept.
bool immutable(std::string_view ref);

// The kept archive of repo at ref in dir whose bytes still match the hash
// its name holds; one that doesn't, or can't be read, is removed.
std::optional<std::string> findKept(const std::string& dir, const std::string& repo, const std::string& ref);

// Moves the downloaded archive at from, whose SHA-256 is hash, into dir as
// the archive of repo at ref, replacing an older one; where it now is. Then
// the folder is trimmed (trimKept).
[[nodiscard]] Result<std::string> keep(const std::string& dir, const std::string& repo, const std::string& ref,
                                       const std::string& from, const std::string& hash);

// Removes the kept archives of repo at ref.
void forgetKept(const std::string& dir, const std::string& repo, const std::string& ref);

// Removes what is older than keptFor, then the oldest files while the folder
// holds more than keptMost.
void trimKept(const std::string& dir);

} // namespace kestro

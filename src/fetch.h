// Getting a repository's source: its zip archive at one revision, downloaded
// from the code-hosting service into a temporary file and unpacked into a
// folder without the archive's top folder. A folder that already holds a ".git"
// working copy is left as it is. Unpacking never writes outside the folder,
// never makes links nor writes through one, replaces files the archive holds
// while leaving others, and writes nothing of the entries after a failed one.
// An archive with an entry that would land in the game folder, which may lie
// below the destination, is refused before anything is written.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "os/error.h"
#include "settings.h"

namespace kestro {

// Downloads repo (owner/name) at ref from host and unpacks it into dest. When
// stop is given and becomes true, the download ends with an error. progress,
// when set, follows the download with the bytes received so far; game,
// when set, is the folder no entry may land in. A failure to write the
// temporary archive or the folder keeps the system's error as its cause
// (systemCause); the network's and the service's have none.
[[nodiscard]] Status fetch(const std::string& repo, const std::string& ref, const std::string& dest,
                           std::string_view host = webHost, const std::atomic<bool>* stop = nullptr,
                           std::function<void(std::int64_t)> progress = {}, const std::string& game = {});

// Unpacks the archive zipPath into dest, dropping every entry's first path
// element; refused as a whole when an entry would land in the folder game.
[[nodiscard]] Status unzip(const std::string& zipPath, const std::string& dest, const std::string& game = {});

// Whether e is fetch's failure to save the download in the temporary folder
// (it could not be made, written or closed there).
bool savingFailed(const Error& e);
// Whether e is unzip's refusal of an entry that would land in the game folder.
bool intoGame(const Error& e);

} // namespace kestro

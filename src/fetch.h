// Getting a repository's source: its zip archive at one revision, downloaded
// from the code-hosting service into a temporary file and unpacked into a
// folder without the archive's top folder. A folder that already holds a ".git"
// working copy is left as it is. Unpacking never writes outside the folder,
// never makes links nor writes through one, replaces files the archive holds
// while leaving others, and writes nothing of the entries after a failed one.
// A dropped connection or a busy service is tried again, and the archive of
// an immutable revision is kept for the next build (cache.h).
// An archive with an entry that would land in the game folder, which may lie
// below the destination, is refused before anything is written.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http.h"
#include "os/error.h"
#include "settings.h"

namespace kestro {

// What a build asks of a download besides the source itself.
struct fetchHooks {
  // When set and true, the download ends with an error (a wait between
  // tries at once).
  const std::atomic<bool>* stop = nullptr;
  // Follows the download with the bytes received so far and the archive's
  // whole length (-1 when the service does not say).
  std::function<void(std::int64_t, std::int64_t)> progress;
  // Told of each failed try that will be tried again.
  std::function<void(const retryNote&)> retrying;
  // The folder of kept archives (cache.h); empty keeps none.
  std::string kept;
  // Told of the kept archive used instead of a download.
  std::function<void(const std::string&)> reusing;
  // The user's game folder, which no entry may land in; empty for none.
  std::string game;
};

// Downloads repo (owner/name) at ref from host and unpacks it into dest. A
// network failure that may pass is tried again (getRetried). With a folder
// of kept archives, an immutable revision is unpacked from its kept archive
// when one matches, and kept after its download otherwise. An archive with an
// entry that would land in hooks.game is refused. A failure to
// write the temporary archive or the folder keeps the system's error as its
// cause (systemCause); the network's and the service's have none.
[[nodiscard]] Status fetch(const std::string& repo, const std::string& ref, const std::string& dest,
                           std::string_view host = webHost, const fetchHooks& hooks = {});

// Unpacks the archive zipPath into dest, dropping every entry's first path
// element; refused as a whole when an entry would land in the folder game.
[[nodiscard]] Status unzip(const std::string& zipPath, const std::string& dest, const std::string& game = {});

// Whether e is fetch's failure to save the download in the temporary folder
// (it could not be made, written or closed there).
bool savingFailed(const Error& e);
// Whether e is unzip's refusal of an entry that would land in the game folder.
bool intoGame(const Error& e);

} // namespace kestro

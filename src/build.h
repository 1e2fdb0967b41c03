// The pieces of a build that need no App: the setup command for this system
// with its placeholders filled, the build log's name and header, and durations
// as the user reads them.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http.h"
#include "manifest.h"

namespace kestro {

// The processor's name in the build log's header (x86-64 is the only one built).
inline constexpr std::string_view archName = "amd64";

// The setup command for this system: the manifest's entry for it, else the
// "default" one, with every "{game}" replaced by game and then every
// "{choices}" by the picked ids joined with ",". Empty when there is none.
std::vector<std::string> setupCommand(const manifest& m, const std::string& game,
                                      const std::vector<std::string>& ticked);

// Whether a build of m under root would write into the game folder: a folder
// it writes (the root, its logs folder, the kestro's folder and each further
// source's folder, which hold the staging folders) is the game folder or lies
// inside it. Folders are compared by identity, so no second path to the game
// folder (a link, a bind mount, a junction, a case-variant name) hides it. A
// game folder inside the kestro's folder is no such case: only what the
// archive holds may land there, which unpacking checks.
bool writesIntoGame(const manifest& m, const std::string& root, const std::string& game);

// What the reason of a failed build goes on with when the disk that holds
// root has less than 100 MB free: " The disk that holds the build folder is
// full (12.3 MB free)."; empty otherwise.
std::string fullDiskNote(const std::string& root);

// Whether p is a Windows network path: \\server\share\... or
// \\?\UNC\server\share\..., with either kind of slash.
bool networkPath(std::string_view p);

// The build log's file name for a build of name that began at t (local time):
// "name-20250131-174502.log"; for n above 1, "name-20250131-174502-n.log".
std::string logName(const std::string& name, std::time_t t, int n = 1);

// Creates the log of a build of name that began at t in the folder dir, never
// opening one that exists: a build started within the same second as another
// gets the first free name of "-2", "-3", … before ".log". Sets path to the
// log's path (the plain name when none could be made; null is returned then).
std::FILE* createLog(const std::string& dir, const std::string& name, std::time_t t, std::string& path);

// The step line while a source downloads: "Getting the kestro's source:
// barorg/relay, 48.2 MB at 9.6 MB/s" (megabytes of a million bytes), or with
// the whole length known (total above 0), "1.9 of 3.1 MB at 1.2 MB/s".
std::string downloadText(std::string_view step, std::string_view repo, std::int64_t bytes, std::int64_t total,
                         double perSecond);

// The end of the step line while a download waits for its next try:
// "Trying again in 8 s (try 2 of 3)."
std::string retryText(const retryNote& n);

// How long the newest build of name whose log in the folder logs closes with
// exit code 0 took, by that closing record; nothing when there is none.
std::optional<std::chrono::seconds> lastTook(const std::string& logs, const std::string& name);

// A duration written as duration() writes it ("4m32s"); nothing for other text.
std::optional<std::chrono::seconds> parseDuration(std::string_view s);

// The build log's first lines.
std::string logHeader(const std::string& repo, const std::string& rev, const std::string& game,
                      const std::string& dir);

// d cut down to whole seconds, in h, m and s without leading zero units:
// 0s, 45s, 1m0s, 4m32s, 1h0m5s.
std::string duration(std::chrono::steady_clock::duration d);

} // namespace kestro

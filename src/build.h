// The pieces of a build that need no App: the setup command for this system
// with its placeholders filled, the build log's name and header, and durations
// as the user reads them.
#pragma once
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "manifest.h"

namespace kestro {

// The processor's name in the build log's header (x86-64 is the only one built).
inline constexpr std::string_view archName = "amd64";

// The setup command for this system: the manifest's entry for it, else the
// "default" one, with every "{game}" replaced by game and then every
// "{choices}" by the picked ids joined with ",". Empty when there is none.
std::vector<std::string> setupCommand(const manifest& m, const std::string& game,
                                      const std::vector<std::string>& ticked);

// Whether p is a Windows network path: \\server\share\... or
// \\?\UNC\server\share\..., with either kind of slash.
bool networkPath(std::string_view p);

// The build log's file name for a build of name that began at t (local time):
// "name-20250131-174502.log".
std::string logName(const std::string& name, std::time_t t);

// The build log's first lines.
std::string logHeader(const std::string& repo, const std::string& rev, const std::string& game,
                      const std::string& dir);

// d cut down to whole seconds, in h, m and s without leading zero units:
// 0s, 45s, 1m0s, 4m32s, 1h0m5s.
std::string duration(std::chrono::steady_clock::duration d);

} // namespace kestro

// The user's folders, as the system reports them. One file per system.
#pragma once
#include <optional>
#include <string>

namespace kestro {

// The user's configuration folder: on Windows the roaming application-data
// folder; elsewhere $XDG_CONFIG_HOME, else ~/.config. Nothing when unknown.
std::optional<std::string> configDir();
// The user's home folder, or "." when it cannot be determined.
std::string home();
// The system's temporary folder ($TMPDIR, else /tmp; GetTempPathW on Windows).
std::string tempDir();
// a and b joined as a path and cleaned lexically. b always stays below a: a
// root of b is dropped, and ".." in b climbs no higher than a.
std::string join(const std::string& a, const std::string& b);

} // namespace kestro

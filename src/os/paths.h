// The user's folders, as the system reports them. One file per system.
#pragma once
#include <optional>
#include <string>

namespace kestro {

// The user's configuration folder: on Windows the roaming application-data
// folder; elsewhere $XDG_CONFIG_HOME when it is absolute, else .config in the
// home folder. Nothing when unknown.
std::optional<std::string> configDir();
// The user's cache folder: on Windows the local application-data folder;
// elsewhere $XDG_CACHE_HOME when it is absolute, else .cache in the home
// folder. Nothing when unknown.
std::optional<std::string> cacheDir();
// The user's home folder, or "." when it cannot be determined. Elsewhere than
// on Windows $HOME when it is absolute, else the user's entry in the system's
// user database; the configuration folder follows the same home.
std::string home();
// The system's temporary folder ($TMPDIR, else /tmp; GetTempPathW on Windows).
std::string tempDir();
// a and b joined as a path and cleaned lexically. b always stays below a: a
// root of b is dropped, and ".." in b climbs no higher than a.
std::string join(const std::string& a, const std::string& b);
// p made absolute against the working folder and cleaned; empty stays empty.
std::string absolute(const std::string& p);
// Whether two names of one folder's entries name the same entry: the same
// text, or on Windows the same without regard to case.
bool sameName(const std::string& a, const std::string& b);

} // namespace kestro

// What this system records about installed software: values of the Windows
// registry, and the folders where Steam may be installed. Look-ups fail
// quietly, as empty text.
#pragma once
#include <string>
#include <vector>

namespace kestro {

// The text of the registry value p, written "HKLM" or "HKCU", the key path and
// the value name, separated by backslashes ("HKCU\Software\Valve\Steam\SteamPath").
// Only string values qualify, expandable ones unexpanded; anything else, and
// every system without a registry, gives empty text.
std::string regValue(const std::string& p);

// The folders where Steam may be installed, in the order to try them; an
// entry is empty when the system does not know it.
std::vector<std::string> steamRoots();

} // namespace kestro

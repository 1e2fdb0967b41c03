#include "os/paths.h"
#include "os/registry.h"

namespace kestro {

std::string regValue(const std::string&) { return {}; }

// The native install, the older link to it, and the Flatpak one.
std::vector<std::string> steamRoots() {
  const std::string h = home();
  return {join(h, ".steam/steam"), join(h, ".local/share/Steam"),
          join(h, ".var/app/com.valvesoftware.Steam/.local/share/Steam")};
}

} // namespace kestro

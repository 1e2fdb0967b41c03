// The desktop's own folder dialog through the XDG desktop portal's file
// chooser (org.freedesktop.portal.FileChooser) on the session bus: GNOME, KDE,
// the Steam Deck's desktop and Flatpak all answer it. The D-Bus library is
// loaded at run time, so the program starts on systems without one.
#pragma once
#include <optional>
#include <string>

#include "os/error.h"

namespace kestro {

// Asks the portal for one folder with title and waits for the user's answer:
// its path, or nothing when the dialog was cancelled. An error when there is
// no portal to ask (no D-Bus library, no session bus, no portal on it).
[[nodiscard]] Result<std::optional<std::string>> portalFolder(const std::string& title);

// The local path a file:// URI names, percent-decoded; nothing for any other URI.
std::optional<std::string> uriPath(const std::string& uri);

} // namespace kestro

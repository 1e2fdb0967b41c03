// Handing things to the desktop: opening a folder, file or web address with the
// user's default handler, and the names of desktop entries. Starting launchers
// and making shortcuts are App's play and desktop (shell.cpp).
#pragma once
#include <string>
#include <vector>

#include "os/error.h"

namespace kestro {

// Hands path to the system's default handler and waits for the handoff: an
// error when there is no handler to hand it to or the handler refuses it.
// Each system's is in desktop_*.cpp; App::open runs it beside the window.
[[nodiscard]] Status openPath(const std::string& path);

// s lower-cased, every run of characters other than a-z and 0-9 made one "-",
// with "-" trimmed from both ends: "Space Game (Demo)" gives "space-game-demo".
std::string slug(const std::string& s);

// The text of a desktop entry that starts launcher l by its full path through
// /bin/sh, as play does, with every value escaped as desktop entries require.
std::string desktopEntry(const std::string& name, const std::string& l, const std::string& dir);

} // namespace kestro

// The outside programs the installer starts, as data: program, arguments,
// working folder and environment. Pure, and built for either system whatever
// the build, so both systems' commands are tested everywhere.
#pragma once
#include <string>
#include <vector>

#include "term/term.h"

namespace kestro {

// The system this program is built for.
#ifdef _WIN32
inline constexpr bool windows = true;
#else
inline constexpr bool windows = false;
#endif

// Starts the launcher p: through "start" in p's folder on Windows, through
// /bin/sh elsewhere.
term::Cmd playCommand(const std::string& p, bool onWindows = windows);

// Opens a folder, a file or a web address with the user's default handler.
term::Cmd openCommand(const std::string& path, bool onWindows = windows);

// The PowerShell script that puts one shortcut per launcher on the desktop;
// the launchers travel in "TARGETS", joined with "|".
term::Cmd shortcutsCommand(const std::vector<std::string>& launchers);

// The system's folder dialog with title. On Windows PowerShell with the title
// in "PICK_TITLE"; elsewhere zenity, or kdialog when zenity is missing.
term::Cmd pickCommand(const std::string& title, bool onWindows = windows, bool haveZenity = true);

} // namespace kestro

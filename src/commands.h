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

// Opens a folder, a file or a web address with the user's default handler,
// off Windows (Windows opens in-process: desktop.h).
term::Cmd openCommand(const std::string& path);

// The folder dialog off Windows, with title: zenity, or kdialog when zenity
// is missing (Windows shows its own in-process: desktop.h).
term::Cmd pickCommand(const std::string& title, bool haveZenity = true);

} // namespace kestro

// The desktop actions each system does its own way: the folder dialog, `open`
// (declared in shell.h) and, on Windows, shortcuts. On Windows they
// run in this process through the Shell's interfaces, so any Unicode path
// passes and no script policy stands in the way; elsewhere they are outside
// programs (commands.h).
#pragma once
#include <string>
#include <vector>

#include "os/error.h"

namespace kestro {

// Shows the system's folder dialog with title, beside the window (it owns no
// window, so the frame loop goes on), and blocks until it is closed. The
// chosen folder's path, or empty when it was cancelled; an error, in words
// for the message line, when no dialog could be shown. Run on a thread of its own.
[[nodiscard]] Result<std::string> chooseFolder(const std::string& title);

#ifdef _WIN32
// One shell shortcut per target on the user's desktop: named after the
// target's file name without its extension, pointing at the target, working in
// the target's folder; a shortcut of that name is replaced.
[[nodiscard]] Status makeShortcuts(const std::vector<std::string>& targets);
#endif

} // namespace kestro

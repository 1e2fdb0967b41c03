// Files and folders on their way: a download's temporary archive and an
// unpacking's staging folders. This process holds each one it uses, and
// removes it on every way out: the caller when done with it, removeHeld on
// the fault path. One that a process left when it was killed is unheld, and
// the next sweep of its folder removes it; one another live process holds is
// left alone. transient_posix.cpp and transient_windows.cpp implement it for
// each system; on Windows the system itself deletes a held file when its
// holder ends, however it ends.
#pragma once
#include <string>
#include <string_view>

#include "os/error.h"

namespace kestro {

// Holds path, a file or a folder of files this process has just made, until
// letGo; a number for letGo. An error when a sweep removed it meanwhile.
[[nodiscard]] Result<int> hold(const std::string& path);
// Lets go of what hold returned; the caller has removed the path (on Windows
// a held file goes now in any case).
void letGo(int held);
// Removes every path held now, a folder with the files in it. Calls nothing
// that allocates or locks, so a signal handler and the fault path can use it
// (on Windows, where the system's file calls allocate, the fault path bounds
// its wait for it).
void removeHeld();
// Removes what no process holds in folder whose name is prefix, then 1 to most
// letters and digits, then suffix: only this user's files and folders of
// files that no one else may read, as temporary ones are made.
void sweep(const std::string& folder, std::string_view prefix, std::size_t most, std::string_view suffix);

} // namespace kestro

// The window's taskbar button showing a build's progress, as Windows' own
// progress windows do (ITaskbarList3). Other systems' taskbars have no such
// state; there it does nothing.
#pragma once
#include <SDL.h>

namespace kestro {

// What the taskbar button shows.
enum class taskbarState { none, running, failed };

// Shows state on win's taskbar button; while running, fraction (0 to 1) of
// it filled.
void showProgress(SDL_Window* win, taskbarState state, double fraction);

} // namespace kestro

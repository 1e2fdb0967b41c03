// What the window hears from the system beyond SDL's events, taken from its
// window procedure on Windows (SDL 2.26 passes these over): the session's end
// (sign-out, shut-down, an update's restart), a display-scale change on the
// window's own display, and Explorer making the window's taskbar button
// (first, or again after Explorer restarted). Elsewhere there is none of it.
#pragma once
#include <SDL.h>

#include <functional>
#include <optional>

namespace kestro {

// Hooks win's window procedure. sessionEnds is called when the session ends,
// on the window's thread: the system may end the process as soon as it
// returns, so it closes everything itself and need not return.
void hookWindow(SDL_Window* win, std::function<void()> sessionEnds);

// The scale the system gave the window since the last call (its dots per inch
// / 96), after it moved and sized the window as the system suggested.
std::optional<double> scaleGiven();

// Whether Explorer made the window's taskbar button since the last call: what
// the button shows must be set again.
bool taskbarButtonMade();

#ifdef _WIN32
// hookWindow for a window of the system's own, by its handle (an HWND).
void hookHandle(void* hwnd, std::function<void()> sessionEnds);
#endif

} // namespace kestro

// The window as the window manager and other clients of the window system
// read it: its name, and what its frame offers.
// SDL gives X11's WM_NAME a type that no X client knows, so the tools and
// older taskbars that read that property find no name; here it is set again
// the ICCCM way. And the window keeps its size, which SDL tells X11 only by
// equal least and largest sizes: some window managers answer those with a
// maximise button that does nothing.
#pragma once
#include <SDL.h>

#include <string>

namespace kestro {

// Titles win with title (UTF-8).
void nameWindow(SDL_Window* win, const std::string& title);

// win's frame offers moving, minimising and closing, but neither resizing
// nor maximising. Called before the window is shown, where the window
// manager reads it. (SDL gives a window that can't be resized no maximise
// box on Windows.)
void fixedFrame(SDL_Window* win);

} // namespace kestro

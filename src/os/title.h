// The window's title as every client of the window system reads it. SDL gives
// X11's WM_NAME a type that no X client knows, so the tools and older taskbars
// that read that property find no name; here it is set again the ICCCM way.
#pragma once
#include <SDL.h>

#include <string>

namespace kestro {

// Titles win with title (UTF-8).
void nameWindow(SDL_Window* win, const std::string& title);

} // namespace kestro

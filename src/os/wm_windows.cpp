// Windows takes the title as UTF-16 through SDL, and SDL makes a window that
// can't be resized without a sizing border or a maximise box; nothing more is
// needed.
#include "os/wm.h"

namespace kestro {

void nameWindow(SDL_Window* win, const std::string& title) { SDL_SetWindowTitle(win, title.c_str()); }

void fixedFrame(SDL_Window*) {}

} // namespace kestro

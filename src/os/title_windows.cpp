// Windows takes the title as UTF-16 through SDL; nothing more is needed.
#include "os/title.h"

namespace kestro {

void nameWindow(SDL_Window* win, const std::string& title) { SDL_SetWindowTitle(win, title.c_str()); }

} // namespace kestro

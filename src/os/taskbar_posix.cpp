// No taskbar progress outside Windows.
#include "os/taskbar.h"

namespace kestro {

void showProgress(SDL_Window*, taskbarState, double) {}

} // namespace kestro

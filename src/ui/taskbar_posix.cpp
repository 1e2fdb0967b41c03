// No taskbar progress outside Windows.
#include "ui/taskbar.h"

namespace kestro {

void showProgress(SDL_Window*, taskbarState, double) {}

} // namespace kestro

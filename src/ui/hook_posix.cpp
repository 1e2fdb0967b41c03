// No window procedure to hook: the desktop's session end reaches the program
// as SIGTERM or SIGHUP (signals.h), a scale change as SDL's events.
#include "ui/hook.h"

namespace kestro {

void hookWindow(SDL_Window*, std::function<void()>) {}
std::optional<double> scaleGiven() { return std::nullopt; }
bool taskbarButtonMade() { return false; }

} // namespace kestro

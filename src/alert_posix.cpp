/*
 * Reports an error on stderr first, then in a message box if the environment names a display.
 */
#include <SDL.h>
#include <cstdio>
#include <cstdlib>

#include "alert.h"

namespace kestro {

void alert(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable set to nothing counts as unset.
  bool display = (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
  if (display) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "kestro installer", text.c_str(), nullptr);
}

} // namespace kestro

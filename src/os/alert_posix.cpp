/*
 * Reports an error on standard error, then in an SDL box if a display is announced.
 */
#include <SDL.h>
#include <cstdio>
#include <cstdlib>

#include "os/alert.h"

namespace kestro {

bool canShowBox() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as no display.
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

void messageBox(const std::string& text) {
  if (canShowBox()) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "kestro installer", text.c_str(), nullptr);
}

void alert(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  messageBox(text);
}

} // namespace kestro

// On X11, WM_NAME is set again after SDL: as STRING (ISO Latin-1) where the
// title is Latin-1, else as UTF8_STRING, as toolkits set it. Xlib is the one
// SDL already loaded; it is looked up at run time, as SDL does, so the program
// needs no X11 library to start.
#include "os/title.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <dlfcn.h>

#include <optional>

namespace kestro {
namespace {

// title in ISO Latin-1, or nothing when it holds a character beyond it.
std::optional<std::string> latin1(const std::string& title) {
  std::string out;
  for (std::size_t i = 0; i < title.size(); ++i) {
    auto b = static_cast<unsigned char>(title[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else if ((b == 0xc2 || b == 0xc3) && i + 1 < title.size() &&
               (static_cast<unsigned char>(title[i + 1]) & 0xc0) == 0x80) {
      out += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(title[++i]) & 0x3f));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

} // namespace

void nameWindow(SDL_Window* win, const std::string& title) {
  SDL_SetWindowTitle(win, title.c_str());
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (!SDL_GetWindowWMInfo(win, &wm) || wm.subsystem != SDL_SYSWM_X11) return;
  static void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!x11) return;
  auto intern = reinterpret_cast<decltype(&XInternAtom)>(dlsym(x11, "XInternAtom"));
  auto change = reinterpret_cast<decltype(&XChangeProperty)>(dlsym(x11, "XChangeProperty"));
  auto flush = reinterpret_cast<decltype(&XFlush)>(dlsym(x11, "XFlush"));
  if (!intern || !change || !flush) return;
  Display* d = wm.info.x11.display;
  const std::optional<std::string> plain = latin1(title);
  const std::string& bytes = plain ? *plain : title;
  const Atom type = plain ? XA_STRING : intern(d, "UTF8_STRING", False);
  change(d, wm.info.x11.window, XA_WM_NAME, type, 8, PropModeReplace,
         reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  flush(d);
}

} // namespace kestro

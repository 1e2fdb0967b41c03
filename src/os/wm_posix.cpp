// On X11, WM_NAME is set again after SDL: as STRING (ISO Latin-1) where the
// title is Latin-1, else as UTF8_STRING, as toolkits set it; and the Motif
// hints, which window managers read for the functions and buttons a window's
// frame offers, say what the window can do. Xlib is the one SDL already
// loaded; it is looked up at run time, as SDL does, so the program needs no
// X11 library to start.
#include "os/wm.h"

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

// win's X11 display and window, and the Xlib calls to change a property of
// it; nothing when win is not on X11.
struct xWindow {
  Display* d;
  Window w;
  decltype(&XInternAtom) intern;
  decltype(&XChangeProperty) change;
  decltype(&XFlush) flush;
};
std::optional<xWindow> x11Of(SDL_Window* win) {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (!SDL_GetWindowWMInfo(win, &wm) || wm.subsystem != SDL_SYSWM_X11) return std::nullopt;
  static void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!x11) return std::nullopt;
  xWindow x{wm.info.x11.display, wm.info.x11.window,
            reinterpret_cast<decltype(&XInternAtom)>(dlsym(x11, "XInternAtom")),
            reinterpret_cast<decltype(&XChangeProperty)>(dlsym(x11, "XChangeProperty")),
            reinterpret_cast<decltype(&XFlush)>(dlsym(x11, "XFlush"))};
  if (!x.intern || !x.change || !x.flush) return std::nullopt;
  return x;
}

} // namespace

void nameWindow(SDL_Window* win, const std::string& title) {
  SDL_SetWindowTitle(win, title.c_str());
  auto x = x11Of(win);
  if (!x) return;
  const std::optional<std::string> plain = latin1(title);
  const std::string& bytes = plain ? *plain : title;
  const Atom type = plain ? XA_STRING : x->intern(x->d, "UTF8_STRING", False);
  x->change(x->d, x->w, XA_WM_NAME, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
            static_cast<int>(bytes.size()));
  x->flush(x->d);
}

void fixedFrame(SDL_Window* win) {
  auto x = x11Of(win);
  if (!x) return;
  // The Motif hints: which fields count, the functions and the decorations
  // (each a list of what is there, as neither has its "all" bit), and the
  // input mode and status, unused. SDL wrote decorations only ("all").
  enum : unsigned long {
    functionsGiven = 1, decorationsGiven = 2,
    move = 4, minimise = 8, close = 32,
    border = 2, titleBar = 8, menu = 16, minimiseButton = 32,
  };
  const unsigned long hints[5] = {functionsGiven | decorationsGiven, move | minimise | close,
                                  border | titleBar | menu | minimiseButton, 0, 0};
  const Atom motif = x->intern(x->d, "_MOTIF_WM_HINTS", False);
  x->change(x->d, x->w, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
  x->flush(x->d);
}

} // namespace kestro

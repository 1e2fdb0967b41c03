#include "ui/window.h"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ui/surface.h"

namespace kestro {
namespace {

constexpr int logicalW = 900, logicalH = 580;
constexpr auto tick = std::chrono::nanoseconds(1'000'000'000 / 30);

Error sdlError(const std::string& context) { return Error::make(context + ": " + SDL_GetError()); }

// Device pixels per logical unit before any high-DPI back-buffer ratio: the
// override, else the display's DPI / 96 when SDL knows it, else 1.
double displayScale() {
  if (const char* v = std::getenv("KESTRO_SCALE")) {
    char* end = nullptr;
    double k = std::strtod(v, &end);
    if (end != v && *end == 0 && k > 0) return k;
  }
  float ddpi = 0, hdpi = 0, vdpi = 0;
  if (SDL_GetDisplayDPI(0, &ddpi, &hdpi, &vdpi) == 0 && hdpi > 0) return hdpi / 96.0;
  return 1;
}

// Owns SDL and everything made with it, released in reverse order.
struct shell {
  SDL_Window* win = nullptr;
  SDL_Renderer* ren = nullptr;
  SDL_Texture* tex = nullptr;
  SDL_Cursor* arrow = nullptr;
  SDL_Cursor* hand = nullptr;
  ~shell() {
    if (hand) SDL_FreeCursor(hand);
    if (arrow) SDL_FreeCursor(arrow);
    if (tex) SDL_DestroyTexture(tex);
    if (ren) SDL_DestroyRenderer(ren);
    if (win) SDL_DestroyWindow(win);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

} // namespace

Status runWindow(App& a, const std::string& title) {
  // Cairo draws the whole frame on the CPU; SDL only has to show it. The
  // software renderer does that without starting a GPU driver, which costs
  // hundreds of milliseconds before the first frame. The environment can
  // still choose otherwise.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(sdlError("SDL"));
  shell sh;
  double k0 = displayScale();
  sh.win = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                            static_cast<int>(logicalW * k0), static_cast<int>(logicalH * k0),
                            SDL_WINDOW_ALLOW_HIGHDPI);
  if (!sh.win) return std::unexpected(sdlError("window"));
  sh.ren = SDL_CreateRenderer(sh.win, -1, 0);
  if (!sh.ren) return std::unexpected(sdlError("renderer"));
  sh.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  sh.hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  bool handShown = false;

  // Two frames: the one being drawn and the one on screen. A frame equal to
  // the one shown is not uploaded again, which keeps an idle window cheap.
  surface frame, shown;
  bool stale = true;  // the screen needs the next frame whatever it holds
  int texW = 0, texH = 0;
  auto next = std::chrono::steady_clock::now();
  while (true) {
    // Where the back buffer has more pixels than the window has units
    // (Wayland, macOS), mouse positions are scaled by the same ratio.
    int winW = 0, winH = 0, outW = 0, outH = 0;
    SDL_GetWindowSize(sh.win, &winW, &winH);
    if (SDL_GetRendererOutputSize(sh.ren, &outW, &outH) != 0) return std::unexpected(sdlError("renderer"));
    double ratio = winW > 0 ? static_cast<double>(outW) / winW : 1;
    a.in.scale = k0 * ratio;

    bool pressed = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT ||
          (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        a.in.close = true;
      } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
        stale = true;
      } else if (e.type == SDL_MOUSEMOTION) {
        a.in.x = static_cast<int>(e.motion.x * ratio);
        a.in.y = static_cast<int>(e.motion.y * ratio);
      } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT && !pressed) {
        // A press is tested where it happened, even if released before this update.
        pressed = true;
        a.in.x = static_cast<int>(e.button.x * ratio);
        a.in.y = static_cast<int>(e.button.y * ratio);
      }
    }
    bool held = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
    a.in.down = pressed || held;
    a.in.held = pressed ? 1 : held ? a.in.held + 1 : 0;

    if (!a.Update()) return {};
    if (a.hand != handShown && sh.arrow && sh.hand) {
      SDL_SetCursor(a.hand ? sh.hand : sh.arrow);
      handShown = a.hand;
    }

    auto [w, h] = a.Layout(logicalW, logicalH);
    if (w != texW || h != texH) {
      if (sh.tex) SDL_DestroyTexture(sh.tex);
      sh.tex = SDL_CreateTexture(sh.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
      if (!sh.tex) return std::unexpected(sdlError("texture"));
      auto made = surface::image(w, h, a.k);
      auto made2 = surface::image(w, h, a.k);
      if (!made) return std::unexpected(made.error());
      if (!made2) return std::unexpected(made2.error());
      frame = std::move(*made);
      shown = std::move(*made2);
      stale = true;
      texW = w;
      texH = h;
    }
    frame.k = a.k;
    a.Draw(frame);
    cairo_surface_flush(frame.img);
    const unsigned char* px = cairo_image_surface_get_data(frame.img);
    int stride = cairo_image_surface_get_stride(frame.img);
    if (stale || std::memcmp(px, cairo_image_surface_get_data(shown.img), static_cast<std::size_t>(stride) * h) != 0) {
      // Cairo's ARGB32 is SDL's ARGB8888: 32-bit native-endian words.
      if (SDL_UpdateTexture(sh.tex, nullptr, px, stride) != 0) return std::unexpected(sdlError("texture"));
      SDL_RenderCopy(sh.ren, sh.tex, nullptr, nullptr);
      SDL_RenderPresent(sh.ren);
      std::swap(frame, shown);
      stale = false;
    }

    // Sleep to the next tick; after a stall, start counting afresh rather than racing to catch up.
    next += tick;
    auto now = std::chrono::steady_clock::now();
    if (now > next + tick) next = now;
    if (next > now) SDL_Delay(static_cast<Uint32>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
  }
}

} // namespace kestro

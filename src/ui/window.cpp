#include "ui/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ui/focus.h"
#include "ui/hook.h"
#include "ui/icon.h"
#include "ui/surface.h"
#include "os/signals.h"
#include "os/taskbar.h"
#include "os/wm.h"

#ifndef _WIN32
#include <langinfo.h>
#endif

namespace kestro {
namespace {

constexpr int logicalW = 900, logicalH = 580;
constexpr auto tick = std::chrono::nanoseconds(1'000'000'000 / 30);

Error sdlError(const std::string& context) { return Error::make(context + ": " + SDL_GetError()); }

// The scale forced by KESTRO_SCALE (tests and screenshots at a known size), or nothing.
std::optional<double> forcedScale() {
  const char* v = std::getenv("KESTRO_SCALE");
  if (!v) return std::nullopt;
  char* end = nullptr;
  double k = std::strtod(v, &end);
  if (end != v && *end == 0 && k > 0) return k;
  return std::nullopt;
}

// Device pixels per logical unit on the display the window is on, before any
// high-DPI back-buffer ratio: the forced scale, else the display's DPI / 96
// when SDL knows it, else 1; at most what lets the whole window, its frame
// included, fit the display's usable area, so its title bar and buttons can
// always be reached on a small screen.
double displayScale(SDL_Window* win) {
  if (auto k = forcedScale()) return *k;
  int d = SDL_GetWindowDisplayIndex(win);
  float ddpi = 0, hdpi = 0, vdpi = 0;
  double k = d >= 0 && SDL_GetDisplayDPI(d, &ddpi, &hdpi, &vdpi) == 0 && hdpi > 0 ? hdpi / 96.0 : 1;
  SDL_Rect usable{};
  if (d < 0 || SDL_GetDisplayUsableBounds(d, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return k;
  // The frame is known once the window is shown; before that it counts as none.
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(win, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  return std::min({k, static_cast<double>(usable.w - left - right) / logicalW,
                   static_cast<double>(usable.h - top - bottom) / logicalH});
}

// The window at 900 x 580 units of k pixels, centred, frame included, in its
// display's usable area. SDL's own centring puts the window's inside in the
// middle of the whole display, which, for a window as tall as the usable
// area, lifts its title bar above the screen's top edge.
void place(SDL_Window* win, double k) {
  const int w = static_cast<int>(logicalW * k), h = static_cast<int>(logicalH * k);
  SDL_SetWindowSize(win, w, h);
  const int d = std::max(0, SDL_GetWindowDisplayIndex(win));
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(d, &usable) != 0 || usable.w <= 0 || usable.h <= 0) {
    SDL_SetWindowPosition(win, SDL_WINDOWPOS_CENTERED_DISPLAY(d), SDL_WINDOWPOS_CENTERED_DISPLAY(d));
    return;
  }
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(win, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  // Where the frame can't fit, its top-left corner stays on the screen.
  const int x = usable.x + std::max(0, (usable.w - left - right - w) / 2) + left;
  const int y = usable.y + std::max(0, (usable.h - top - bottom - h) / 2) + top;
  SDL_SetWindowPosition(win, x, y);
}

// SDL falls back to drivers that show nothing when there is no display; unless
// the caller chose one of them on purpose, that is no window at all.
Status usableDisplay() {
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (chosen && *chosen) return {};
  const char* driver = SDL_GetCurrentVideoDriver();
  std::string name = driver ? driver : "";
  if (name == "offscreen" || name == "dummy" || SDL_GetNumVideoDisplays() < 1)
    return std::unexpected(Error::make("no display to show the window on (set SDL_VIDEODRIVER to choose a video driver)"));
  return {};
}

// Copies box (device pixels) of shown to the window and shows it.
Status present(SDL_Window* win, const surface& shown, const std::array<int, 4>& box) {
  SDL_Surface* dst = SDL_GetWindowSurface(win);
  if (!dst) return std::unexpected(sdlError("window"));
  cairo_surface_flush(shown.img);
  // Cairo's ARGB32 is SDL's ARGB8888: 32-bit native-endian words. Every pixel
  // is opaque, so it is copied, not blended.
  SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(shown.img), shown.width(),
                                                        shown.height(), 32, cairo_image_surface_get_stride(shown.img),
                                                        SDL_PIXELFORMAT_ARGB8888);
  if (!src) return std::unexpected(sdlError("frame"));
  SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
  SDL_Rect r{box[0], box[1], box[2] - box[0], box[3] - box[1]};
  int rc;
  if (dst->w == shown.width() && dst->h == shown.height()) {
    SDL_Rect at = r;
    rc = SDL_BlitSurface(src, &r, dst, &at);
    if (rc == 0) rc = SDL_UpdateWindowSurfaceRects(win, &r, 1);
  } else {
    rc = SDL_BlitScaled(src, nullptr, dst, nullptr);
    if (rc == 0) rc = SDL_UpdateWindowSurface(win);
  }
  SDL_FreeSurface(src);
  if (rc != 0) return std::unexpected(sdlError("window"));
  return {};
}

// Owns SDL and everything made with it, released in reverse order.
struct shell {
  SDL_Window* win = nullptr;
  SDL_Cursor* arrow = nullptr;
  SDL_Cursor* hand = nullptr;
  ~shell() {
    if (hand) SDL_FreeCursor(hand);
    if (arrow) SDL_FreeCursor(arrow);
    if (win) SDL_DestroyWindow(win);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

// Sleeps to the next tick; after a stall, starts counting afresh rather than racing to catch up.
void waitForTick(std::chrono::steady_clock::time_point& next) {
  next += tick;
  auto now = std::chrono::steady_clock::now();
  if (now > next + tick) next = now;
  if (next > now) SDL_Delay(static_cast<Uint32>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
}

// How often a loop with nothing to show looks, without an update, for a
// close asked for by a signal: it comes with no event (the handler may do
// next to nothing).
constexpr int idleLook = 2000;  // milliseconds

// How the loop sleeps while nothing on screen moves, and how a background
// task's hand-over (App::wake) ends the sleep, from the loop's start to its
// end. Where SDL waits on the window system (X11, Wayland, Windows, macOS),
// the hand-over pushes an event; SDL's other drivers (offscreen, dummy) have
// nothing to wait on and would look every millisecond, so there the loop
// waits on a semaphore of its own.
struct idler {
  App& a;
  SDL_sem* sem = nullptr;  // none where SDL waits
  explicit idler(App& app) : a(app) {
    const char* d = SDL_GetCurrentVideoDriver();
    const std::string name = d ? d : "";
    if (name != "x11" && name != "wayland" && name != "windows" && name != "cocoa") sem = SDL_CreateSemaphore(0);
    std::lock_guard lk(a.mu);
    a.wake = [s = sem] {
      if (s) {
        SDL_SemPost(s);
        return;
      }
      SDL_Event e{};
      e.type = SDL_USEREVENT;
      SDL_PushEvent(&e);
    };
  }
  ~idler() {
    {
      std::lock_guard lk(a.mu);
      a.wake = nullptr;
    }
    if (sem) SDL_DestroySemaphore(sem);
  }
  idler(const idler&) = delete;
  idler& operator=(const idler&) = delete;

  // Until an event or a hand-over comes, or a signal asks to close. A wake
  // can be lost (SDL's queue full), so each look also finds what waits.
  void sleep() {
    while (!closeAsked() && !woken()) {
      std::lock_guard lk(a.mu);
      if (!a.later.empty()) return;
    }
  }

  // Whether an event or a hand-over came within idleLook.
  bool woken() {
    if (!sem) return SDL_WaitEventTimeout(nullptr, idleLook) == 1;
    if (SDL_SemWaitTimeout(sem, idleLook) != 0) return false;
    // Hand-overs that came together are all run by the next update.
    while (SDL_SemTryWait(sem) == 0) {
    }
    return true;
  }
};

} // namespace

void textInUTF8() {
#ifndef _WIN32
  // A program starts in the C locale, whose text is ASCII: there Xlib refuses
  // to convert a title holding anything else, and the window manager is left
  // with no title or a mangled one. Only the character type changes; numbers
  // are still read and written the C way.
  for (const char* name : {"C.UTF-8", "C.utf8", ""}) {
    if (std::setlocale(LC_CTYPE, name) && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  }
  std::setlocale(LC_CTYPE, "C");
#endif
}

std::pair<taskbarState, int> taskbarFor(App& a) {
  if (a.scr == scrFail) return {taskbarState::failed, 1000};
  if (a.scr != scrWork) return {taskbarState::none, 0};
  std::lock_guard lk(a.mu);
  return {taskbarState::running, static_cast<int>(std::clamp(a.fraction(), 0.0, 1.0) * 1000)};
}

Status runWindow(App& a, const std::function<void()>& afterFirstFrame) {
#ifdef _WIN32
  // Each monitor's own scale, followed as the window moves between them.
  SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
#endif
  // Cairo draws the whole frame on the CPU; SDL only copies the changed part
  // of it to the window's own pixels. No GPU driver is started, which would
  // cost hundreds of milliseconds before the first frame.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(sdlError("no display to show the window on"));
  // A Wayland window has no pixels of its own to copy to: SDL shows the
  // frame there through a GL texture, its one way, which the hint above shuts.
  if (const char* d = SDL_GetCurrentVideoDriver(); d && std::strcmp(d, "wayland") == 0)
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
  shell sh;
  if (auto ok = usableDisplay(); !ok) return ok;
  // Made hidden first: its size depends on the display it lands on.
  std::string shownTitle = a.title;
  sh.win = SDL_CreateWindow(shownTitle.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, logicalW, logicalH,
                            SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (!sh.win) return std::unexpected(sdlError("window"));
  nameWindow(sh.win, shownTitle);
  fixedFrame(sh.win);
  double k0 = displayScale(sh.win);
  place(sh.win, k0);
  // Our own icon where the window system shows one; none is no reason to stop.
  if (auto icon = windowIcon()) {
    if (SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(icon->argb.data(), icon->size, icon->size, 32,
                                                            icon->size * 4, SDL_PIXELFORMAT_ARGB8888)) {
      SDL_SetWindowIcon(sh.win, s);
      SDL_FreeSurface(s);
    }
  }
  // The session's end closes as the close button does, but at once: the
  // system may end the process as soon as the message is answered.
  hookWindow(sh.win, [&a] {
    a.stopBuild();
    std::fflush(nullptr);
    std::_Exit(0);
  });
  SDL_ShowWindow(sh.win);
  // Shown, the window has its frame: the scale may have to give way to it,
  // and the frame counts in where the window stands.
  k0 = displayScale(sh.win);
  place(sh.win, k0);
  sh.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  sh.hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);

  // Each update records a frame: what Draw drew, operation by operation,
  // without making pixels. Only the part where it differs from the frame on
  // screen is turned into pixels and copied to the window, so an idle window
  // costs next to nothing and a moving progress bar costs only its own strip.
  surface shown;                 // the pixels on screen
  std::unique_ptr<opLog> drawn;  // the operations that made them
  surface rec;                   // where each update's frame is recorded
  std::unique_ptr<opLog> spare;  // a log to record the next frame into
  bool stale = true;              // the window needs all of shown again
  std::pair<taskbarState, int> onTaskbar{taskbarState::none, 0};  // what the taskbar button shows, in thousandths
  // Keys and controllers reach the window only while it has the focus: SDL
  // holds back controller events while another program's window is in front.
  // Started after the first frame: finding the controllers (udev, HID)
  // costs milliseconds that the window's first look does not need.
  std::optional<pads> gamepads;
  idler idle(a);
  // For bench/startup.sh alone, not for users: with KESTRO_FIRST_FRAME set,
  // the wall-clock time of the first frame presented is written out
  // (nanoseconds since the epoch) and the program ends there.
  const bool firstFrameOnly = std::getenv("KESTRO_FIRST_FRAME") != nullptr;
  auto next = std::chrono::steady_clock::now();
  while (true) {
    // Where the window has more pixels than units (Wayland, macOS), mouse
    // positions are scaled by the same ratio.
    int winW = 0, winH = 0, outW = 0, outH = 0;
    SDL_GetWindowSize(sh.win, &winW, &winH);
    SDL_GetWindowSizeInPixels(sh.win, &outW, &outH);
    double ratio = winW > 0 && outW > 0 ? static_cast<double>(outW) / winW : 1;
    a.in.scale = k0 * ratio;

    bool pressed = false;
    bool input = false;  // any event at all: the frame may differ
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      input = true;
      if (e.type == SDL_QUIT ||
          (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        a.in.close = true;
      } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
        stale = true;
      } else if (e.type == SDL_WINDOWEVENT &&
                 (e.window.event == SDL_WINDOWEVENT_MOVED || e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED ||
                  e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
        // On another display the window takes that display's scale. A scale
        // changed on the same display (Windows' settings, a remote session)
        // reaches SDL as WM_DPICHANGED, a sent message no hook sees, which
        // SDL answers by resizing the window: that size change brings it here.
        if (double k = displayScale(sh.win); k != k0) {
          k0 = k;
          SDL_SetWindowSize(sh.win, static_cast<int>(logicalW * k0), static_cast<int>(logicalH * k0));
        }
      } else if (e.type == SDL_MOUSEMOTION) {
        a.in.x = static_cast<int>(e.motion.x * ratio);
        a.in.y = static_cast<int>(e.motion.y * ratio);
      } else if (e.type == SDL_MOUSEWHEEL) {
        a.in.wheel += e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      } else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT && !pressed) {
        // A press is tested where it happened, even if the mouse moved or the
        // button was released before this update.
        pressed = true;
        a.in.x = a.in.downX = static_cast<int>(e.button.x * ratio);
        a.in.y = a.in.downY = static_cast<int>(e.button.y * ratio);
      } else if (e.type == SDL_KEYDOWN) {
        if (auto k = keyOf(e.key)) a.in.keys.push_back(*k);
      } else {
        if (gamepads) gamepads->take(e, a.in.keys);
      }
    }
    // A scale change the window procedure took, the window already resized.
    if (auto k = scaleGiven(); k && !forcedScale()) k0 = *k;
    if (gamepads) gamepads->tick(a.in.keys);
    bool held = (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
    a.in.down = pressed || held;
    a.in.held = pressed ? 1 : held ? a.in.held + 1 : 0;

    screen before = a.scr;
    if (!a.Update()) return {};
    // A build that ends while the window is behind others asks for attention
    // until the user comes back to it.
    if (before == scrWork && (a.scr == scrDone || a.scr == scrFail) &&
        (SDL_GetWindowFlags(sh.win) & SDL_WINDOW_INPUT_FOCUS) == 0)
      SDL_FlashWindow(sh.win, SDL_FLASH_UNTIL_FOCUSED);
    const std::pair<taskbarState, int> progress = taskbarFor(a);
    if (progress != onTaskbar || taskbarButtonMade()) {
      onTaskbar = progress;
      showProgress(sh.win, progress.first, progress.second / 1000.0);
    }
    // Every update, so the window never keeps the system's pointer from before.
    if (SDL_Cursor* c = a.hand ? sh.hand : sh.arrow) SDL_SetCursor(c);
    if (a.title != shownTitle) {
      shownTitle = a.title;
      nameWindow(sh.win, shownTitle);
    }

    auto [w, h] = a.Layout(logicalW, logicalH);
    if (w != shown.width() || h != shown.height()) {
      auto made = surface::image(w, h, a.k);
      auto madeRec = surface::recording(w, h, a.k);
      if (!made) return std::unexpected(made.error());
      if (!madeRec) return std::unexpected(madeRec.error());
      shown = std::move(*made);
      rec = std::move(*madeRec);
      drawn.reset();
    }
    // An update in which nothing happened leaves the frame on screen as it
    // is, and the loop sleeps until something happens. Not with a controller
    // plugged in: SDL can't wait for its input, only look for it, so the loop
    // keeps its rate (and a stick held one way repeats, update by update).
    if (drawn && a.still && !input && !held && !stale) {
      if (SDL_NumJoysticks() > 0) waitForTick(next);
      else idle.sleep();
      continue;
    }
    rec.k = a.k;
    rec.restart(std::move(spare));
    a.Draw(rec);
    std::optional<std::array<int, 4>> redo =
        drawn ? changed(*drawn, *rec.log) : std::array<int, 4>{0, 0, w, h};
    if (rec.log->unknown) {
      // A frame the log can't describe is drawn whole, and so is the next one.
      shown.k = a.k;
      a.Draw(shown);
    } else if (redo) {
      shown.replay(*rec.log, *redo);
    }
    spare = std::move(drawn);
    drawn = std::move(rec.log);
    if (stale) redo = std::array<int, 4>{0, 0, w, h};
    if (redo) {
      if (auto ok = present(sh.win, shown, *redo); !ok) return ok;
      stale = false;
      if (firstFrameOnly) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(nullptr);
        std::_Exit(0);
      }
    }
    if (!gamepads) {
      gamepads.emplace();
      if (afterFirstFrame) afterFirstFrame();
    }

    waitForTick(next);
  }
}

} // namespace kestro

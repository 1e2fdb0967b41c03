#include "ui/focus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "ui/draw.h"
#include "ui/surface.h"

namespace kestro {
namespace {

using area4 = std::array<std::int64_t, 4>;

// The stick counts as pushed past half its travel; held, it repeats after
// 12 updates (0.4 s) and then every 4 (7.5 a second).
constexpr int deadZone = 16000;
constexpr int firstRepeat = 12, nextRepeat = 4;

// Lines of output a page of the details panel moves: one less than it shows.
constexpr std::int64_t detailsPage = 13;
// Farther than any list reaches: Home and End.
constexpr std::int64_t farAway = std::int64_t{1} << 40;

bool focusable(const hit& h) { return h.as != role::pointer; }

double midX(const area4& r) { return static_cast<double>(r[0] + r[2]) / 2; }
double midY(const area4& r) { return static_cast<double>(r[1] + r[3]) / 2; }

// The gap between [a0, a1) and [b0, b1); 0 when they overlap.
double gap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return static_cast<double>(std::max<std::int64_t>({0, b0 - a1, a0 - b1}));
}

// The focusable area of hs nearest to from in the way k points: its centre
// must lie that way, and a step across counts twice a step along, so a
// neighbour in the same row or column wins over a nearer one askew.
const hit* nearest(const std::vector<hit>& hs, const area4& from, key k) {
  const hit* best = nullptr;
  double bestScore = std::numeric_limits<double>::infinity();
  for (const hit& h : hs) {
    if (!focusable(h) || h.r == from) continue;
    double along = 0, across = 0;
    switch (k) {
      case key::right: along = midX(h.r) - midX(from); break;
      case key::left: along = midX(from) - midX(h.r); break;
      case key::down: along = midY(h.r) - midY(from); break;
      case key::up: along = midY(from) - midY(h.r); break;
      default: return nullptr;
    }
    if (along <= 0) continue;
    if (k == key::left || k == key::right) across = gap(from[1], from[3], h.r[1], h.r[3]);
    else across = gap(from[0], from[2], h.r[0], h.r[2]);
    double score = along + 2 * across;
    if (score < bestScore) {
      bestScore = score;
      best = &h;
    }
  }
  return best;
}

const hit* find(const std::vector<hit>& hs, const std::optional<area4>& r) {
  if (!r) return nullptr;
  for (const hit& h : hs)
    if (focusable(h) && h.r == *r) return &h;
  return nullptr;
}

const hit* withRole(const std::vector<hit>& hs, role as) {
  for (const hit& h : hs)
    if (h.as == as) return &h;
  return nullptr;
}

} // namespace

void App::settleFocus(const std::vector<hit>& hs) {
  if (focusOn == scr && focus) {
    if (find(hs, focus)) return;
    // The focused element went (a button turned off, a shorter list): the
    // nearest one left takes the focus, a step up or down counting double,
    // so that one in the same row wins.
    const hit* best = nullptr;
    double bestD = std::numeric_limits<double>::infinity();
    for (const hit& h : hs) {
      if (!focusable(h)) continue;
      double d = std::abs(midX(h.r) - midX(*focus)) + 2 * std::abs(midY(h.r) - midY(*focus));
      if (d < bestD) {
        bestD = d;
        best = &h;
      }
    }
    if (best) {
      focus = best->r;
      return;
    }
  }
  // A new screen: its main button, else its list's first entry, else the
  // first element it has.
  focusOn = scr;
  focus.reset();
  const hit* first = withRole(hs, role::main);
  if (!first) first = withRole(hs, role::item);
  for (auto it = hs.begin(); !first && it != hs.end(); ++it)
    if (focusable(*it)) first = &*it;
  if (first) focus = first->r;
}

void App::scroll(std::int64_t n) {
  if (scr == scrPick) {
    // The grid's draw keeps it in range.
    pickRow = std::clamp<std::int64_t>(pickRow + std::clamp(n, -farAway, farAway), -farAway, farAway);
  } else if (scr == scrWork && details) {
    // A build task may be adding lines.
    std::lock_guard lk(mu);
    auto most = std::max<std::int64_t>(0, static_cast<std::int64_t>(lines.size()) - 14);
    detailsBack = std::clamp<std::int64_t>(detailsBack - std::clamp(n, -farAway, farAway), 0, most);
  }
}

void App::takeKeys() {
  settleFocus(hits);
  std::size_t used = 0;
  std::function<void()> run;
  while (used < in.keys.size() && !run) {
    key k = in.keys[used++];
    ring = true;
    const hit* at = find(hits, focus);
    switch (k) {
      case key::next:
      case key::prev: {
        std::vector<const hit*> order;
        for (const hit& h : hits)
          if (focusable(h)) order.push_back(&h);
        if (order.empty()) break;
        auto n = static_cast<std::ptrdiff_t>(order.size());
        std::ptrdiff_t i = at ? std::find(order.begin(), order.end(), at) - order.begin() : (k == key::next ? -1 : n);
        i = ((k == key::next ? i + 1 : i - 1) % n + n) % n;
        focus = order[static_cast<std::size_t>(i)]->r;
        break;
      }
      case key::left:
      case key::right:
      case key::up:
      case key::down: {
        if (!at) {
          settleFocus(hits);
          break;
        }
        const hit* to = nearest(hits, at->r, k);
        // Past either end of a list that scrolls, the list moves under the
        // focus instead, while rows are hidden that way.
        bool leaves = at->as == role::item && (!to || to->as != role::item) && scr == scrPick;
        if (leaves && k == key::down && pickRow < pickLast) {
          scroll(1);
        } else if (leaves && k == key::up && pickRow > 0) {
          scroll(-1);
        } else if (to) {
          focus = to->r;
        }
        break;
      }
      case key::press:
        if (at) run = at->fn;
        break;
      case key::main:
        if (const hit* h = withRole(hits, role::main)) {
          focus = h->r;
          run = h->fn;
        }
        break;
      case key::back:
        if (const hit* h = withRole(hits, role::back)) {
          run = h->fn;
        } else if (scr == scrPick && !msg.empty()) {
          // Back to the grid: a look-up still under way is dropped when it
          // answers, and its message or a failed one's goes.
          run = [this] {
            ++picks;
            msg.clear();
          };
        }
        break;
      case key::pageUp:
      case key::pageDown: {
        std::int64_t page = scr == scrPick ? std::max<std::int64_t>(1, pickPage - 1) : detailsPage;
        scroll(k == key::pageDown ? page : -page);
        break;
      }
      case key::home: scroll(-farAway); break;
      case key::end: scroll(farAway); break;
    }
  }
  in.keys.erase(in.keys.begin(), in.keys.begin() + static_cast<std::ptrdiff_t>(used));
  if (run) run();
}

void App::focusRing(surface& dst) {
  if (!ring || !shots.empty() || !find(nextHits, focus)) return;
  // 2 units wide, 2 outside the button's edge, on the button's rounding.
  const auto& r = *focus;
  double x = static_cast<double>(r[0]) - 3, y = static_cast<double>(r[1]) - 3;
  double w = static_cast<double>(r[2] - r[0]) + 6, h = static_cast<double>(r[3] - r[1]) + 6;
  cairo_t* cr = dst.cr;
  roundPath(cr, x, y, w, h, std::min({11.0, w / 2, h / 2}), k);
  cairo_set_line_width(cr, 2 * k);
  cairo_set_source_rgb(cr, ink.r / 255.0, ink.g / 255.0, ink.b / 255.0);
  dst.stroke();
}

std::optional<key> keyOf(const SDL_KeyboardEvent& e) {
  if (e.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) return std::nullopt;
  std::optional<key> k;
  switch (e.keysym.sym) {
    case SDLK_TAB: k = (e.keysym.mod & KMOD_SHIFT) ? key::prev : key::next; break;
    case SDLK_LEFT: k = key::left; break;
    case SDLK_RIGHT: k = key::right; break;
    case SDLK_UP: k = key::up; break;
    case SDLK_DOWN: k = key::down; break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE: k = key::press; break;
    case SDLK_ESCAPE: k = key::back; break;
    case SDLK_PAGEUP: k = key::pageUp; break;
    case SDLK_PAGEDOWN: k = key::pageDown; break;
    case SDLK_HOME: k = key::home; break;
    case SDLK_END: k = key::end; break;
    default: return std::nullopt;
  }
  // Held down, a key presses once, like a held mouse button.
  if (e.repeat && (k == key::press || k == key::back)) return std::nullopt;
  return k;
}

std::optional<key> keyOf(SDL_GameControllerButton b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return key::left;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return key::right;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return key::up;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return key::down;
    case SDL_CONTROLLER_BUTTON_A: return key::press;
    case SDL_CONTROLLER_BUTTON_B: return key::back;
    case SDL_CONTROLLER_BUTTON_START: return key::main;
    default: return std::nullopt;
  }
}

std::optional<key> stickKey(stick& s, int x, int y) {
  std::optional<key> way;
  if (std::max(std::abs(x), std::abs(y)) > deadZone) {
    if (std::abs(x) >= std::abs(y)) way = x < 0 ? key::left : key::right;
    else way = y < 0 ? key::up : key::down;
  }
  if (way != s.way) {
    s.way = way;
    s.held = 0;
    return way;
  }
  if (!way) return std::nullopt;
  ++s.held;
  if (s.held >= firstRepeat && (s.held - firstRepeat) % nextRepeat == 0) return way;
  return std::nullopt;
}

pads::pads() {
  // Without controller support (a system without it) the keyboard still works.
  on = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  // Where controller support started earlier, the events that announced the
  // controllers already there have gone by.
  for (int i = 0; on && i < SDL_NumJoysticks(); ++i)
    if (SDL_IsGameController(i))
      if (SDL_GameController* c = SDL_GameControllerOpen(i)) open.push_back(c);
}

pads::~pads() {
  for (SDL_GameController* c : open) SDL_GameControllerClose(c);
  if (on) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void pads::take(const SDL_Event& e, std::vector<key>& keys) {
  if (e.type == SDL_CONTROLLERDEVICEADDED) {
    // Announced by the index it has now; the events after name its instance.
    if (SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which)) {
      if (std::find(open.begin(), open.end(), c) == open.end()) open.push_back(c);
      else SDL_GameControllerClose(c);  // opened twice: SDL counts references
    }
  } else if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
    if (SDL_GameController* c = SDL_GameControllerFromInstanceID(e.cdevice.which)) {
      if (auto it = std::find(open.begin(), open.end(), c); it != open.end()) {
        open.erase(it);
        SDL_GameControllerClose(c);
      }
    }
  } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    if (auto k = keyOf(static_cast<SDL_GameControllerButton>(e.cbutton.button))) keys.push_back(*k);
  }
}

void pads::tick(std::vector<key>& keys) {
  int x = 0, y = 0;
  for (SDL_GameController* c : open) {
    int cx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    int cy = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    if (std::max(std::abs(cx), std::abs(cy)) > deadZone) {
      x = cx;
      y = cy;
      break;
    }
  }
  if (auto k = stickKey(left, x, y)) keys.push_back(*k);
}

} // namespace kestro

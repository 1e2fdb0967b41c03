// The installer without a mouse: the keyboard's and a game controller's
// presses as the screens take them. The clickable areas a draw records are
// the focus order; one of them has the focus, which stays on its area from
// frame to frame and goes to the main button of each new screen. Arrows move
// it to the nearest area that way, Enter presses it, Esc is Back or Cancel.
// The App side (settleFocus, takeKeys, focusRing, scroll) is declared in app.h.
#pragma once
#include <SDL.h>

#include <optional>
#include <vector>

#include "app.h"

namespace kestro {

// The key an SDL key press stands for, if any: Tab (Shift+Tab back), the
// arrows, Enter and Space, Esc, Page Up/Down, Home and End. Presses held with
// Ctrl, Alt or the system key are the desktop's; a held key repeats only
// where repeating is harmless (moving and scrolling, never pressing).
std::optional<key> keyOf(const SDL_KeyboardEvent& e);

// The key a game controller's button stands for: the D-pad moves, A (south)
// presses, B (east) is Esc, Start presses the main button.
std::optional<key> keyOf(SDL_GameControllerButton b);

// The left stick between updates: the way it points and for how many updates.
struct stick {
  std::optional<key> way;
  int held = 0;
};

// What the stick at (x, y) (SDL's axis values, y growing downward) gives in
// this update: past the dead zone, the arrow of its stronger axis at once,
// then after a pause while it stays there, again every few updates.
std::optional<key> stickKey(stick& s, int x, int y);

// The game controllers that are plugged in, opened as SDL announces them
// (at start for those already there) and closed when they go.
struct pads {
  bool on = false;  // SDL's controller support started
  std::vector<SDL_GameController*> open;
  stick left;

  pads();
  ~pads();
  pads(const pads&) = delete;
  pads& operator=(const pads&) = delete;

  // Takes a controller's event: plugged in or out, a button pressed; the
  // presses are appended to keys.
  void take(const SDL_Event& e, std::vector<key>& keys);
  // Once per update: what the left stick of the first controller that is
  // pushed gives.
  void tick(std::vector<key>& keys);
};

} // namespace kestro

// The frame loop's three steps: the size of the frame, the update that runs
// handed-over work and clicks, and the draw of what every screen shares.
#include <mutex>

#include "app.h"
#include "os/signals.h"
#include "settings.h"
#include "shell.h"
#include "term/term.h"
#include "ui/surface.h"

namespace kestro {

std::pair<int, int> App::Layout(int ow, int oh) {
  k = in.scale;
  return {static_cast<int>(ow * k), static_cast<int>(oh * k)};
}

bool App::Update() {
  ++frame;
  // A close asked for by a signal counts as the window's close button.
  if (in.close || quitting || closeAsked()) {
    std::int64_t running;
    {
      std::lock_guard lk(mu);
      running = pid;
      stopping = true;  // a build still running ends as stopped
    }
    // No setup may outlive the window.
    if (running != 0) term::Kill(running);
    return false;
  }
  std::vector<std::function<void()>> taken;
  bool tagCame;
  {
    std::lock_guard lk(mu);
    taken.swap(later);
    // The update check's one result comes without an action.
    tagCame = newTag != seenTag;
    if (tagCame) seenTag = newTag;
  }
  // The work screen's stripe and clock move on their own.
  still = taken.empty() && !tagCame && !in.down && in.keys.empty() && shots.empty() && scr != scrWork;
  for (auto& fn : taken) fn();
  if (!shots.empty()) {
    // The pictures show the screens as they are: wherever the pointer is, it
    // lights nothing up and presses nothing.
    in.x = in.y = -1;
    in.down = false;
    in.held = 0;
    in.keys.clear();
    shotScene();
  }
  hits = nextHits;
  // The picker's grid and the output lines scroll three rows a notch.
  if (in.wheel != 0) scroll(-3 * static_cast<std::int64_t>(in.wheel));
  in.wheel = 0;
  bool clicked = false;
  if (in.down && in.held == 1) {
    // A click hides the focus ring, as in desktop toolkits.
    ring = false;
    // Where the button went down, not where the cursor has moved since.
    auto px = static_cast<std::int64_t>(in.downX / k), py = static_cast<std::int64_t>(in.downY / k);
    for (const hit& h : hits) {
      if (h.r[0] <= px && px < h.r[2] && h.r[1] <= py && py < h.r[3]) {
        if (h.as != role::pointer) focus = h.r;
        // A copy: the action may change what the next draw registers.
        auto fn = h.fn;
        fn();
        clicked = true;
        break;
      }
    }
  }
  // One action an update: keys wait while a click ran one.
  if (!clicked) takeKeys();
  hand = hover;
  return true;
}

void App::Draw(surface& dst) {
  nextHits.clear();
  hover = false;
  cairo_set_source_rgb(dst.cr, bg.r / 255.0, bg.g / 255.0, bg.b / 255.0);
  dst.paint();
  rect(dst, 0, 0, 900, 96, rgb(0x0b0e14));
  rect(dst, 0, 92, 900, 4, accent);
  text(dst, m.Title.empty() ? "tarnquill kestros" : m.Title, 36, 20, 28, 1, ink);
  text(dst, "Recompiled for your computer, from your own copy of the game", 36, 58, 15, 0, dim);
  std::string ver(version);
  text(dst, ver, 864 - width(ver, 13, 2), 26, 13, 2, dim);
  {
    std::lock_guard lk(mu);
    if (!newTag.empty()) {
      std::string label = newTag + " is out: download";
      double w = width(label, 15, 0) + 32;
      button(dst, 864 - w, 50, w, 30, label, false, true, [this, url = newURL] {
        // Only a web page may be handed to the system's opener.
        if (url.starts_with("https://")) open(url);
      });
    }
    if (games && scr != scrPick && scr != scrWork) {
      button(dst, 734, 50, 130, 30, "All games", false, true, [this] { toPicker(); });
    }
    switch (scr) {
      case scrStart: drawStart(dst); break;
      case scrDone: drawDone(dst); break;
      case scrChoose: drawChoose(dst); break;
      case scrPick: drawPick(dst); break;
      default: break;
    }
  }
  // These two copy what the build task changes under mu and draw without
  // it: the setup's output never waits for a frame to be drawn.
  if (scr == scrWork) drawWork(dst);
  if (scr == scrFail) drawFail(dst);
  settleFocus(nextHits);
  focusRing(dst);
  if (!msg.empty()) text(dst, fit(msg, 14, 0, 828), 36, 548, 14, 0, warn);
  // A frame drawn twice between two updates is saved once.
  if (!shots.empty() && frame % 8 == 7 && shotFrame != frame) {
    shotFrame = frame;
    saveShot(dst);
  }
}

} // namespace kestro

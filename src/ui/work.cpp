// The screens that follow a build: the work screen while it runs, the done
// screen with a Play button per launcher, and the fail screen with the reason
// and the end of the output. The done screen is drawn with mu held by the
// frame loop; the other two take it only to copy what they show.
#include "ui/work.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app.h"
#include "build.h"
#include "shell.h"
#include "text.h"
#include "ui/draw.h"
#include "ui/surface.h"

namespace kestro {

namespace {

// The output panels' fill, darker than the background.
constexpr color well = rgb(0x0a0c11);

// s wrapped to w, where a word wider than the whole line (a long path) is
// broken where it overflows instead of running off the window.
std::vector<std::string> wrapAll(App& a, const std::string& s, double size, int kind, double w) {
  std::vector<std::string> out;
  for (std::string& l : a.wrap(s, size, kind, w)) {
    while (a.width(l, size, kind) > w) {
      std::vector<std::string_view> cps = codePoints(l);
      if (cps.size() < 2) break;
      // The most characters that fit, at least one, found by halving.
      std::size_t lo = 1, hi = cps.size() - 1;
      while (lo < hi) {
        std::size_t mid = (lo + hi + 1) / 2;
        auto bytes = static_cast<std::size_t>(cps[mid].data() - l.data());
        if (a.width(l.substr(0, bytes), size, kind) <= w) lo = mid;
        else hi = mid - 1;
      }
      auto cut = static_cast<std::size_t>(cps[lo].data() - l.data());
      out.push_back(l.substr(0, cut));
      l.erase(0, cut);
    }
    out.push_back(std::move(l));
  }
  return out;
}

// A time as rounded minutes: "1 minute", "14 minutes"; "less than a minute"
// below half a minute.
std::string minutes(std::chrono::seconds d) {
  const std::int64_t m = (d.count() + 30) / 60;
  if (m == 0) return "less than a minute";
  return std::to_string(m) + (m == 1 ? " minute" : " minutes");
}

} // namespace

std::string clockLine(std::chrono::seconds el, std::optional<std::chrono::seconds> took) {
  const std::string so = duration(el) + " so far. ";
  if (!took) return so + "The first build is long; you can leave it running.";
  if (el >= *took) return so + "Taking longer than the last build (" + minutes(*took) + ").";
  const std::string left = minutes(*took - el);
  return so + (left.starts_with("less") ? "Less than a minute" : "About " + left) + " left (the last build took " +
         minutes(*took) + ").";
}

std::string playLabel(const std::string& p) {
  std::size_t slash = p.find_last_of("/\\");
  std::string n = slash == std::string::npos ? p : p.substr(slash + 1);
  std::size_t dot = p.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = p.substr(dot);
    if (n.ends_with(ext)) n.erase(n.size() - ext.size());
  }
  if (n.ends_with("(kestro)")) n.erase(n.size() - 8);
  return "Play " + trim(n);
}

void App::drawWork(surface& dst) {
  std::string line;
  double frac;
  std::chrono::steady_clock::time_point began;
  std::vector<std::string> shown;
  {
    std::lock_guard lk(mu);
    line = steps > 0 ? "Step " + std::to_string(step) + " of " + std::to_string(steps) + ":  " + stepText : stepText;
    frac = std::max(0.02, fraction());
    began = start;
    if (details) {
      // The 14 lines that end detailsBack lines above the newest (scrolled
      // by the keys and the wheel); all of them while there are fewer.
      auto n = static_cast<std::int64_t>(lines.size());
      detailsBack = std::clamp<std::int64_t>(detailsBack, 0, std::max<std::int64_t>(0, n - 14));
      auto end = lines.end() - detailsBack;
      shown.assign(end - std::min<std::int64_t>(14, n - detailsBack), end);
    }
  }
  text(dst, "Building your kestro", 36, 120, 24, 1, ink);
  text(dst, fit(line, 16, 0, 828), 36, 162, 16, 0, ink);
  round(dst, 36, 196, 828, 14, 7, panel);
  double bw = frac * 828;
  round(dst, 36, 196, bw, 14, 7, accent);
  double x = 36 + static_cast<double>(frame % 90) / 90 * bw;
  round(dst, x, 196, std::min(60.0, bw), 14, 7, lighten(accent, 50));
  text(dst, clockLine(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began), took),
       36, 222, 14, 0, dim);
  if (details) {
    round(dst, 36, 256, 828, 250, 8, well);
    for (std::size_t i = 0; i < shown.size(); ++i)
      text(dst, fit(shown[i], 12, 2, 796), 52, 268 + 16.5 * static_cast<double>(i), 12, 2, dim);
  }
  button(dst, 36, 518, 160, 40, details ? "Hide details" : "Show details", false, true, [this] { details = !details; });
  button(dst, 704, 518, 160, 40, "Cancel", false, true, [this] { cancel(); });
  nextHits.back().as = role::back;
}

void App::drawDone(surface& dst) {
  text(dst, "Ready to play", 36, 120, 24, 1, ink);
  text(dst, fit("Built in " + repoDir(), 14, 0, 828), 36, 156, 14, 0, dim);
  // Up to four Play buttons stand 72 apart; more close up, and past eight
  // they go on in further columns, so that every one stays clickable left of
  // the other buttons and above the hint at the bottom (506). Each label is
  // shortened to its button.
  std::size_t n = launchers.size(), rows = std::min<std::size_t>(n, 8), cols = (n + 7) / 8;
  double pitch = rows > 0 ? std::min(72.0, 304.0 / static_cast<double>(rows)) : 72;
  double h = std::min(58.0, pitch - 8);
  double w = cols <= 1 ? 420 : (564 - 12.0 * static_cast<double>(cols - 1)) / static_cast<double>(cols);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& p = launchers[i];
    double x = 36 + (w + 12) * static_cast<double>(i / rows), y = 196 + pitch * static_cast<double>(i % rows);
    button(dst, x, y, w, h, fit(playLabel(p), h >= 50 ? 18 : 15, 1, w - 24), true, true, [this, p] { play(p); });
    if (i == 0) nextHits.back().as = role::main;
  }
  button(dst, 614, 196, 250, 42, "Add shortcuts to the desktop", false, true, [this] { desktop(); });
  button(dst, 614, 250, 250, 42, "Open the build folder", false, true, [this] { open(repoDir()); });
  bool older = !st.Built.empty() && st.Built != commit;
  button(dst, 614, 304, 250, 42, older ? "Update to this version" : "Rebuild", false, true, [this] { scr = scrStart; });
  text(dst, "In the game: F11 is fullscreen, F12 changes the scaling.", 36, 506, 14, 0, dim);
}

void App::drawFail(surface& dst) {
  std::string said;
  std::vector<std::string> tail;
  {
    std::lock_guard lk(mu);
    said = reason;
    for (auto it = lines.rbegin(); it != lines.rend() && tail.size() < 12; ++it) {
      std::string_view l = *it;
      while (!l.empty() && l.back() == ' ') l.remove_suffix(1);
      if (trim(l).empty()) continue;
      tail.emplace_back(l);
    }
  }
  std::reverse(tail.begin(), tail.end());

  text(dst, "The build stopped", 36, 120, 24, 1, bad);
  std::vector<std::string> why = wrapAll(*this, said, 16, 0, 828);
  for (std::size_t i = 0; i < why.size(); ++i) text(dst, why[i], 36, 160 + 24.0 * static_cast<double>(i), 16, 0, ink);
  double y = 160 + 24.0 * static_cast<double>(why.size());

  double top = std::max(y + 8, 220.0);
  // A reason long enough to push the panel off the bottom leaves no panel.
  if (top < 506) round(dst, 36, top, 828, 506 - top, 8, well);
  for (std::size_t i = 0; i < tail.size(); ++i) {
    double ly = top + 12 + 16.5 * static_cast<double>(i);
    if (ly < 490) text(dst, fit(tail[i], 12, 2, 796), 52, ly, 12, 2, dim);
  }
  button(dst, 36, 518, 160, 40, "Back", false, true, [this] { scr = scrStart; });
  nextHits.back().as = role::back;
  button(dst, 208, 518, 160, 40, "Open the log", false, !logPath.empty(), [this] { open(logPath); });
  button(dst, 664, 518, 200, 40, "Try again", true, true, [this] { build(); });
  nextHits.back().as = role::main;
}

} // namespace kestro

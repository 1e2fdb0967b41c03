// The start screen (where the game is, where the build goes, the main button)
// and the choice screen (optional components to tick before building).
#include <algorithm>
#include <mutex>

#include "app.h"
#include "ui/draw.h"
#include "ui/surface.h"

namespace kestro {

// Draw calls this with mu held, while the button actions run in a later Update after its lock is
// released. Whether st.Game passes isGame decides both the first card's text and whether the main
// button is enabled.
void App::drawStart(surface& dst) {
  bool isGame = m.isGame(st.Game);
  card(dst, 120, 120, "YOUR GAME");
  if (isGame) {
    dot(dst, 62, 167, good);
    text(dst, found, 76, 156, 17, 1, ink);
    text(dst, fit(st.Game, 13, 2, 600), 56, 190, 13, 2, dim);
  } else {
    dot(dst, 62, 167, warn);
    text(dst, m.Game.Name + " was not found yet", 76, 156, 17, 1, ink);
    text(dst, "Choose the folder it is installed in: the one with " + m.filesText() + ".", 56, 190, 14, 0, dim);
  }
  button(dst, 674, 162, 170, 40, "Choose folder\u2026", false, true, [this] { chooseGame(); });
  card(dst, 256, 100, "WHERE TO BUILD IT");
  text(dst, fit(repoDir(), 13, 2, 600), 56, 296, 13, 2, ink);
  text(dst, "The build stays here; your game folder is not changed.", 56, 320, 14, 0, dim);
  button(dst, 674, 288, 170, 40, "Change\u2026", false, true, [this] { chooseRoot(); });
  std::vector<std::string> note = wrap(perOS(m.Note), 15, 0, 828);
  for (std::size_t i = 0; i < note.size(); ++i) text(dst, note[i], 36, 376 + 22.0 * i, 15, 0, dim);
  text(dst, "Nothing from the game is downloaded or shared.", 36, 506, 13, 0, dim);
  if (!m.Choices.empty()) {
    button(dst, 634, 478, 230, 54, "Choose what to build", true, isGame, [this] { scr = scrChoose; });
  } else {
    button(dst, 634, 478, 230, 54, "Build my kestro", true, isGame, [this] { build(); });
  }
  // This marks the hit added last, so it must directly follow the button call, under the same
  // condition that enables the button.
  if (isGame) nextHits.back().as = role::main;
}

// Lays the choices out as a three-column grid of tick boxes, registering one hit per box. Drawing
// only reads the ticks; toggle and the select button change them.
void App::drawChoose(surface& dst) {
  text(dst, "What to build", 36, 116, 24, 1, ink);
  text(dst, "Tick what you want. Each downloads its own toolchain the first time, so fewer is faster.", 36, 150, 14,
       0, dim);
  const std::vector<std::string> none;
  // An unset Picked draws as nothing ticked and stays unset. none must outlive this reference.
  const std::vector<std::string>& ticked = st.Picked ? *st.Picked : none;
  for (std::size_t i = 0; i < m.Choices.size(); ++i) {
    const choice& c = m.Choices[i];
    // Choice 4, for example, is column 1 of row 1: x = 36 + 277 = 313, y = 180 + 64 = 244.
    double x = 36 + 277.0 * static_cast<double>(i % 3), y = 180 + 64.0 * static_cast<double>(i / 3);
    auto r = area(x, y, 266, 56);
    color fill = panel;
    if (under(*this, r)) {
      hover = true;
      fill = lighten(panel, 12);
    }
    round(dst, x, y, 266, 56, 8, fill);
    double bx = x + 14, by = y + 17;
    bool on = std::ranges::find(ticked, c.ID) != ticked.end();
    round(dst, bx, by, 22, 22, 5, on ? accent : edge);
    if (on) {
      cairo_t* cr = dst.cr;
      // Direct Cairo calls take device pixels, hence the factor k on each coordinate and on the
      // line width.
      cairo_move_to(cr, (bx + 5) * k, (by + 11) * k);
      cairo_line_to(cr, (bx + 10) * k, (by + 16) * k);
      cairo_line_to(cr, (bx + 17) * k, (by + 6) * k);
      cairo_set_line_width(cr, 2.5 * k);
      const color tick = labelOn(accent);
      cairo_set_source_rgb(cr, tick.r / 255.0, tick.g / 255.0, tick.b / 255.0);
      // Going through the surface lets a recording one log the tick.
      dst.stroke();
    }
    text(dst, fit(c.Label, 16, 1, 206), x + 48, c.Note.empty() ? y + 18 : y + 10, 16, 1, ink);
    if (!c.Note.empty()) text(dst, fit(c.Note, 12, 0, 206), x + 48, y + 32, 12, 0, dim);
    // The id is copied because the action runs in a later Update, when c is gone.
    nextHits.push_back(hit{r, [this, id = c.ID] { toggle(id); }});
  }
  std::size_t n = m.picked(ticked).size();
  button(dst, 36, 518, 160, 40, "Back", false, true, [this] { scr = scrStart; });
  nextHits.back().as = role::back;
  // The label is also the action's switch: it is captured, so a click does what the button said
  // when drawn. "Select none" leaves ids empty.
  std::string select = n == m.Choices.size() ? "Select none" : "Select all";
  button(dst, 208, 518, 160, 40, select, false, true, [this, select] {
    std::vector<std::string> ids;
    if (select == "Select all")
      for (const choice& c : m.Choices) ids.push_back(c.ID);
    // A build task still ending may read Picked; it reads under mu.
    std::lock_guard lk(mu);
    st.Picked = std::move(ids);
  });
  button(dst, 664, 510, 200, 54, n > 0 ? "Build " + std::to_string(n) : "Build", true, n > 0, [this] { build(); });
  if (n > 0) nextHits.back().as = role::main;
}

// Takes mu itself, so it is called without it, as Update does for hits. The first tick creates the
// list; later ones append, so ids stand in the order they were ticked.
void App::toggle(const std::string& id) {
  std::lock_guard lk(mu);
  std::vector<std::string>& ids = st.Picked ? *st.Picked : st.Picked.emplace();
  if (auto it = std::ranges::find(ids, id); it != ids.end()) {
    ids.erase(it);
  } else {
    ids.push_back(id);
  }
}

} // namespace kestro

// The all-games picker's screen: platform filters, wrapping onto further rows
// as needed, over a grid of the catalog's games, with a dot on those already
// built here. The grid shows whole rows between the filters and the message
// line and scrolls: by the mouse wheel, or a click on its bar beside it.
#include <algorithm>

#include "app.h"
#include "picker.h"
#include "ui/draw.h"
#include "ui/surface.h"

namespace kestro {

namespace {

constexpr double gridBottom = 540;  // above the message line at 548
constexpr double rowPitch = 38;     // a row of buttons 32 high, 6 apart

} // namespace

void App::drawPick(surface& dst) {
  if (!games) return;
  std::vector<std::string> filters{""};
  for (std::string& p : platforms(*games)) filters.push_back(std::move(p));
  double x = 36, y = 110;
  for (const std::string& f : filters) {
    // A name too long for a row of its own is shortened.
    std::string label = fit(f.empty() ? "All games" : f, 15, 0, 800);
    double w = width(label, 15, 0) + 28;
    if (x > 36 && x + w > 864) {
      x = 36;
      y += 40;
    }
    button(dst, x, y, w, 32, label, f == plat, true, [this, f] {
      plat = f;
      pickRow = 0;
    });
    x += w + 8;
  }

  // Only the shown rows are laid out and drawn, so a frame costs the same for
  // any size of catalog.
  double top = y + 48;
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < games->size(); ++i)
    if (plat.empty() || (*games)[i].Platform == plat) shown.push_back(i);
  auto rows = static_cast<std::int64_t>((shown.size() + 2) / 3);
  auto fits = std::max<std::int64_t>(1, static_cast<std::int64_t>((gridBottom - top + 6) / rowPitch));
  std::int64_t last = std::max<std::int64_t>(0, rows - fits);
  pickRow = std::clamp<std::int64_t>(pickRow, 0, last);
  pickPage = fits;
  pickLast = last;
  auto end = std::min(shown.size(), static_cast<std::size_t>((pickRow + fits) * 3));
  for (auto n = static_cast<std::size_t>(pickRow * 3); n < end; ++n) {
    const entry& e = (*games)[shown[n]];
    double ex = 36 + 280 * static_cast<double>(n % 3);
    double ey = top + rowPitch * static_cast<double>(static_cast<std::int64_t>(n / 3) - pickRow);
    button(dst, ex, ey, 268, 32, fit(e.Title, 15, 0, 228), false, true, [this, e] { pick(e); });
    nextHits.back().as = role::item;
    if (shown[n] < isBuilt.size() && isBuilt[shown[n]]) dot(dst, ex + 14, ey + 16, good);
  }
  if (last == 0) return;

  // The bar: a thin track right of the grid, its thumb as long as the share
  // of rows shown. A click above or below the thumb moves a page.
  double trackH = rowPitch * static_cast<double>(fits) - 6;
  double thumbH = std::max(20.0, trackH * static_cast<double>(fits) / static_cast<double>(rows));
  double thumbY = top + (trackH - thumbH) * static_cast<double>(pickRow) / static_cast<double>(last);
  round(dst, 872, top, 4, trackH, 2, panel);
  round(dst, 872, thumbY, 4, thumbH, 2, dim);
  nextHits.push_back(hit{area(866, top, 34, thumbY - top), [this, fits] { pickRow -= fits; }, role::pointer});
  nextHits.push_back(
      hit{area(866, thumbY + thumbH, 34, top + trackH - thumbY - thumbH), [this, fits] { pickRow += fits; }, role::pointer});
}

} // namespace kestro

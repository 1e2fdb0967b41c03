// The all-games picker's screen: a row of platform filters over a grid of the
// catalog's games, with a dot on those already built here.
#include "app.h"
#include "picker.h"
#include "ui/surface.h"

namespace kestro {

void App::drawPick(surface& dst) {
  if (!games) return;
  std::vector<std::string> filters{""};
  for (std::string& p : platforms(*games)) filters.push_back(std::move(p));
  double x = 36;
  for (const std::string& f : filters) {
    std::string label = f.empty() ? "All games" : f;
    double w = width(label, 15, 0) + 28;
    button(dst, x, 110, w, 32, label, f == plat, true, [this, f] { plat = f; });
    x += w + 8;
  }

  int n = 0;
  for (std::size_t i = 0; i < games->size(); ++i) {
    const entry& e = (*games)[i];
    if (!plat.empty() && e.Platform != plat) continue;
    double ex = 36 + 280 * (n % 3), ey = 158 + 38 * (n / 3);
    button(dst, ex, ey, 268, 32, fit(e.Title, 15, 0, 228), false, true, [this, e] { pick(e); });
    if (i < isBuilt.size() && isBuilt[i]) dot(dst, ex + 14, ey + 16, good);
    n++;
  }
}

} // namespace kestro

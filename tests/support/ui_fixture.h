// An App that can draw: the embedded fonts loaded, a scale, a frame to draw on.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "app.h"
#include "embed.h"
#include "ui/font.h"
#include "ui/surface.h"

namespace kestro {

inline std::unique_ptr<App> drawingApp(double k) {
  auto a = std::make_unique<App>();
  const char* names[] = {"fonts/regular", "fonts/bold", "fonts/mono"};
  for (int i = 0; i < 3; ++i) {
    auto src = loadFont(*embeddedFile(names[i]));
    EXPECT_TRUE(src.has_value());
    a->srcs[static_cast<std::size_t>(i)] = *src;
  }
  a->k = k;
  a->in.scale = k;
  a->in.x = a->in.y = -1000;  // the cursor away from everything
  a->accent = rgb(0xd0342c);
  return a;
}

// A frame the size of the window at k, cleared to transparent.
inline surface frameFor(double k) { return *surface::image(static_cast<int>(900 * k), static_cast<int>(580 * k), k); }

// Presses the left button at device (x, y) for one update.
inline bool clickAt(App& a, int x, int y) {
  a.in.x = a.in.downX = x;
  a.in.y = a.in.downY = y;
  a.in.down = true;
  a.in.held = 1;
  bool go = a.Update();
  a.in.down = false;
  a.in.held = 0;
  return go;
}

// Whether the button in dst at (x, y, w, h) looks exactly like a lone button
// with this label drawn over the background.
inline bool showsButton(const surface& dst, double x, double y, double w, double h, const std::string& label,
                 bool primary, bool on) {
  auto ref = drawingApp(dst.k);
  auto s = frameFor(dst.k);
  cairo_set_source_rgb(s.cr, bg.r / 255.0, bg.g / 255.0, bg.b / 255.0);
  cairo_paint(s.cr);
  ref->button(s, x, y, w, h, label, primary, on, [] {});
  for (int py = static_cast<int>(y * dst.k); py < static_cast<int>((y + h) * dst.k); ++py)
    for (int px = static_cast<int>(x * dst.k); px < static_cast<int>((x + w) * dst.k); ++px)
      if (dst.pixel(px, py) != s.pixel(px, py)) return false;
  return true;
}

// Whether dst shows s with its line box's top-left corner at (x, y), at size
// in face kind and colour c, drawn over the fill under: every pixel of the
// text's box (its advance across, its line box down) is what drawing it
// alone there gives. A wrong word, a missing space, another size, face,
// colour or place all change pixels of that box.
inline bool showsText(const surface& dst, const std::string& s, double x, double y, double size, int kind, color c,
                      color under = bg) {
  auto ref = drawingApp(dst.k);
  auto s2 = frameFor(dst.k);
  cairo_set_source_rgb(s2.cr, under.r / 255.0, under.g / 255.0, under.b / 255.0);
  cairo_paint(s2.cr);
  ref->text(s2, s, x, y, size, kind, c);
  auto f = ref->face(size, kind);
  double w = ref->width(s, size, kind), h = (f->ascent + f->descent) / dst.k;
  bool ink = false;
  for (int py = static_cast<int>(y * dst.k); py < static_cast<int>((y + h) * dst.k); ++py)
    for (int px = static_cast<int>(x * dst.k); px < static_cast<int>((x + w) * dst.k); ++px) {
      if (dst.pixel(px, py) != s2.pixel(px, py)) return false;
      ink = ink || s2.pixel(px, py) != under;
    }
  return ink;
}

} // namespace kestro

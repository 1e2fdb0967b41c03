#include "ui/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "app.h"
#include "text.h"
#include "ui/font.h"
#include "ui/surface.h"

namespace kestro {
namespace {

// The code point of one UTF-8 sequence as codePoints cut it.
char32_t decode(std::string_view cp) {
  auto b = static_cast<unsigned char>(cp[0]);
  if (cp.size() == 1) return b;
  char32_t v = b & (0x3f >> (cp.size() - 1));
  for (std::size_t i = 1; i < cp.size(); ++i) v = (v << 6) | (static_cast<unsigned char>(cp[i]) & 0x3f);
  return v;
}

void setColor(cairo_t* cr, color c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

} // namespace

std::array<std::int64_t, 4> area(double x, double y, double w, double h) {
  auto x0 = static_cast<std::int64_t>(x), y0 = static_cast<std::int64_t>(y);
  auto x1 = static_cast<std::int64_t>(x + w), y1 = static_cast<std::int64_t>(y + h);
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

bool under(const App& a, const std::array<std::int64_t, 4>& r) {
  auto cx = static_cast<std::int64_t>(a.in.x / a.k), cy = static_cast<std::int64_t>(a.in.y / a.k);
  return r[0] <= cx && cx < r[2] && r[1] <= cy && cy < r[3];
}

color lighten(color c, int d) {
  auto ch = [d](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(v + d, 0, 255)); };
  return color{ch(c.r), ch(c.g), ch(c.b), 255};
}

std::vector<std::string_view> codePoints(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    for (std::size_t j = 1; j < n; ++j)
      if ((static_cast<unsigned char>(s[i + j]) & 0xc0) != 0x80) n = 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  std::size_t at = 0;
  for (std::string_view cp : codePoints(s)) {
    if (isSpace(decode(cp))) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += cp.size();
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::shared_ptr<fontFace> App::face(double size, int kind) {
  std::pair<std::int64_t, int> key{static_cast<std::int64_t>(k * size * 4), kind};
  if (auto it = faces.find(key); it != faces.end()) return it->second;
  // The embedded fonts were read at start-up, so a face can fail only if the
  // system runs out of memory; then nothing is drawn and widths are 0.
  auto f = makeFace(srcs[static_cast<std::size_t>(kind)], k * size);
  std::shared_ptr<fontFace> made = f ? *f : nullptr;
  faces.emplace(key, made);
  return made;
}

void App::text(surface& dst, const std::string& s, double x, double y, double size, int kind, color c) {
  auto f = face(size, kind);
  if (!f || s.empty()) return;
  const shaped& run = f->shape(s);
  std::vector<cairo_glyph_t> glyphs = run.glyphs;
  double ox = x * k, oy = y * k + f->ascent;
  for (auto& g : glyphs) {
    g.x += ox;
    g.y += oy;
  }
  setColor(dst.cr, c);
  if (run.fonts.empty()) return dst.showGlyphs(f->scaled, glyphs);
  // Stretches in the system's fonts, for characters the face lacks.
  std::size_t from = 0;
  cairo_scaled_font_t* font = f->scaled;
  for (std::size_t i = 0; i <= run.fonts.size(); ++i) {
    std::size_t to = i < run.fonts.size() ? run.fonts[i].first : glyphs.size();
    if (to > from) dst.showGlyphs(font, std::vector<cairo_glyph_t>(glyphs.begin() + static_cast<std::ptrdiff_t>(from),
                                                                  glyphs.begin() + static_cast<std::ptrdiff_t>(to)));
    if (i < run.fonts.size()) font = run.fonts[i].font ? run.fonts[i].font : f->scaled;
    from = to;
  }
}

double App::width(const std::string& s, double size, int kind) {
  auto f = face(size, kind);
  if (!f) return 0;
  return f->shape(s).advance / k;
}

std::vector<std::string> App::wrap(const std::string& s, double size, int kind, double w) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    std::size_t nl = s.find('\n', from);
    std::string_view para = std::string_view(s).substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    std::string line;
    for (std::string_view word : words(para)) {
      if (!line.empty() && width(line + " " + std::string(word), size, kind) > w) {
        out.push_back(std::move(line));
        line = std::string(word);
      } else if (line.empty()) {
        line = std::string(word);
      } else {
        line += " ";
        line += word;
      }
    }
    out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return out;
}

std::string App::fit(const std::string& s, double size, int kind, double w) {
  std::vector<std::string_view> cps = codePoints(s);
  std::size_t n = cps.size() / 2;
  std::string cand = s;
  while (n > 4 && width(cand, size, kind) > w) {
    std::size_t b = n / 2;
    cand.clear();
    for (std::size_t i = 0; i < b; ++i) cand += cps[i];
    cand += " \u2026 ";
    for (std::size_t i = cps.size() - b; i < cps.size(); ++i) cand += cps[i];
    --n;
  }
  return cand;
}

void App::rect(surface& dst, double x, double y, double w, double h, color c) {
  cairo_rectangle(dst.cr, static_cast<float>(x * k), static_cast<float>(y * k), static_cast<float>(w * k),
                  static_cast<float>(h * k));
  setColor(dst.cr, c);
  dst.fill();
}

void App::round(surface& dst, double x, double y, double w, double h, double r, color c) {
  double d = std::min({r, h / 2, w / 2});
  // The union of two crossing rectangles and four corner circles of radius d
  // is one rounded rectangle: traced as a single outline it is painted once
  // (no darker antialiased overlaps) and fills far faster than overlapping
  // pieces would.
  cairo_t* cr = dst.cr;
  const double pi = std::numbers::pi;
  if (d <= 0) {
    cairo_rectangle(cr, x * k, y * k, w * k, h * k);
  } else {
    cairo_new_sub_path(cr);
    cairo_arc(cr, (x + w - d) * k, (y + d) * k, d * k, -pi / 2, 0);
    cairo_arc(cr, (x + w - d) * k, (y + h - d) * k, d * k, 0, pi / 2);
    cairo_arc(cr, (x + d) * k, (y + h - d) * k, d * k, pi / 2, pi);
    cairo_arc(cr, (x + d) * k, (y + d) * k, d * k, pi, 3 * pi / 2);
    cairo_close_path(cr);
  }
  setColor(cr, c);
  dst.fill();
}

void App::dot(surface& dst, double x, double y, color c) {
  cairo_new_sub_path(dst.cr);
  cairo_arc(dst.cr, x * k, y * k, 5 * k, 0, 2 * std::numbers::pi);
  setColor(dst.cr, c);
  dst.fill();
}

void App::button(surface& dst, double x, double y, double w, double h, const std::string& label, bool primary,
                 bool on, std::function<void()> fn) {
  color fill = primary ? accent : edge;
  color fg = primary ? white : ink;
  std::array<std::int64_t, 4> r = area(x, y, w, h);
  bool over = under(*this, r);
  if (!on) {
    fill = panel;
    fg = dim;
  } else if (over) {
    hover = true;
    fill = lighten(fill, 24);
  }
  round(dst, x, y, w, h, 8, fill);
  double size = h >= 50 ? 18 : 15;
  int kind = primary ? 1 : 0;
  double tw = width(label, size, kind);
  text(dst, label, x + (w - tw) / 2, y + (h - 1.25 * size) / 2, size, kind, fg);
  if (on) nextHits.push_back(hit{r, std::move(fn)});
}

void App::card(surface& dst, double y, double h, const std::string& label) {
  round(dst, 36, y, 828, h, 10, panel);
  text(dst, label, 56, y + 16, 12, 1, dim);
}

} // namespace kestro

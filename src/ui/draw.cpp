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

// The advance of text as f shapes it before each of its bytes, in logical
// units: at[i] adds up the glyphs whose cluster begins before byte i. Zeros
// without a face, whose widths are 0.
std::vector<double> advanceSums(const std::shared_ptr<fontFace>& f, const std::string& text, double k) {
  std::vector<double> at(text.size() + 1, 0.0);
  if (!f || text.empty()) return at;
  const shaped& sh = f->shape(text);
  for (std::size_t g = 0; g < sh.clusters.size(); ++g) at[sh.clusters[g] + 1] += sh.advances[g] / k;
  for (std::size_t i = 1; i < at.size(); ++i) at[i] += at[i - 1];
  return at;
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

void roundPath(cairo_t* cr, double x, double y, double w, double h, double d, double k) {
  const double pi = std::numbers::pi;
  if (d <= 0) {
    cairo_rectangle(cr, x * k, y * k, w * k, h * k);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, (x + w - d) * k, (y + d) * k, d * k, -pi / 2, 0);
  cairo_arc(cr, (x + w - d) * k, (y + h - d) * k, d * k, 0, pi / 2);
  cairo_arc(cr, (x + d) * k, (y + h - d) * k, d * k, pi / 2, pi);
  cairo_arc(cr, (x + d) * k, (y + d) * k, d * k, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

bool under(const App& a, const std::array<std::int64_t, 4>& r) {
  auto cx = static_cast<std::int64_t>(a.in.x / a.k), cy = static_cast<std::int64_t>(a.in.y / a.k);
  return r[0] <= cx && cx < r[2] && r[1] <= cy && cy < r[3];
}

color labelOn(color fill) {
  for (color c : {white, bg})
    if (contrast(c, fill) >= 4.5) return c;
  return rgb(0x000000);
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
  // The embedded fonts are read at start-up (a record made without them, as
  // some tests make, has none), so a face can fail only if the system runs
  // out of memory; then nothing is drawn and widths are 0.
  const auto& src = srcs[static_cast<std::size_t>(kind)];
  auto f = src ? makeFace(src, k * size) : Result<std::shared_ptr<fontFace>>(nullptr);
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

// wrap and fit give exactly what measuring every candidate would (the
// design's algorithms), at the cost of a few shapings: the text is shaped
// once, candidates are estimated from its glyphs' advances, and only the
// candidates at the boundary the estimate finds are measured. Widths grow as
// text is added, so those decide; an estimate off by kerning or a ligature at
// a join only moves where the measuring starts.

std::vector<std::string> App::wrap(const std::string& s, double size, int kind, double w) {
  std::vector<std::string> out;
  const std::shared_ptr<fontFace> f = face(size, kind);
  const double space = width(" ", size, kind);
  std::size_t from = 0;
  while (true) {
    std::size_t nl = s.find('\n', from);
    std::string para = s.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    const std::vector<std::string_view> ws = words(para);
    const std::vector<double> at = advanceSums(f, para, k);
    auto advance = [&](std::size_t i) {
      const auto b = static_cast<std::size_t>(ws[i].data() - para.data());
      return at[b + ws[i].size()] - at[b];
    };
    // Words i to j (exclusive) as one line.
    auto line = [&](std::size_t i, std::size_t j) {
      std::string l(ws[i]);
      for (std::size_t x = i + 1; x < j; ++x) {
        l += ' ';
        l += ws[x];
      }
      return l;
    };
    auto fits = [&](std::size_t i, std::size_t j) { return width(line(i, j), size, kind) <= w; };
    for (std::size_t i = 0; i < ws.size();) {
      std::size_t j = i + 1;
      for (double est = advance(i); j < ws.size() && est + space + advance(j) <= w; ++j) est += space + advance(j);
      // A line's first word stands whatever its width.
      if (j - i > 1 && !fits(i, j)) {
        do --j;
        while (j - i > 1 && !fits(i, j));
      } else {
        while (j < ws.size() && fits(i, j + 1)) ++j;
      }
      out.push_back(line(i, j));
      i = j;
    }
    if (ws.empty()) out.emplace_back();
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return out;
}

std::string App::fit(const std::string& s, double size, int kind, double w) {
  // Where each character begins: in ASCII, which long lines of output mostly
  // are, without cutting the text up first.
  unsigned char high = 0;
  for (char c : s) high |= static_cast<unsigned char>(c);
  const bool ascii = high < 0x80;
  const std::vector<std::string_view> cps = ascii ? std::vector<std::string_view>{} : codePoints(s);
  const std::size_t count = ascii ? s.size() : cps.size();
  if (count / 2 <= 4) return s;
  // Candidates keep b characters at each end, b from most down to 2; the
  // first that fits is the answer, else the one with 2.
  const std::size_t most = count / 2 / 2;
  auto offset = [&](std::size_t i) {
    if (ascii || i == count) return ascii ? i : s.size();
    return static_cast<std::size_t>(cps[i].data() - s.data());
  };
  auto candidate = [&](std::size_t b) {
    std::string c = s.substr(0, offset(b));
    c += " \u2026 ";
    c.append(s, offset(count - b));
    return c;
  };
  auto fits = [&](std::size_t b) { return width(candidate(b), size, kind) <= w; };

  // The advances of the ends: of s itself when short, else of as much of
  // each end as is wider than w on its own (with room for what joins can
  // change), which is all a fitting candidate can hold.
  const std::shared_ptr<fontFace> f = face(size, kind);
  const double slack = f ? 2 * f->px / k : 0;
  std::size_t reach = 256;  // characters measured at each end
  std::vector<double> head;
  while (2 * reach < count && s.size() > 4096) {
    head = advanceSums(f, s.substr(0, offset(reach)), k);
    if (head.back() > w + slack) break;
    reach *= 4;
  }
  std::vector<double> tail;
  std::size_t tailFrom = 0;  // the byte where tail's text begins
  if (2 * reach >= count || s.size() <= 4096) {
    if (width(s, size, kind) <= w) return s;
    reach = count;
    head = advanceSums(f, s, k);
    tail = head;
  } else {
    tailFrom = offset(count - reach);
    tail = advanceSums(f, s.substr(tailFrom), k);
  }
  const double dots = width(" \u2026 ", size, kind);
  auto estimate = [&](std::size_t b) {
    return head[offset(b)] + dots + tail.back() - tail[offset(count - b) - tailFrom];
  };
  std::size_t b = std::min(most, reach);
  while (b > 2 && estimate(b) > w) --b;
  if (fits(b)) {
    while (b < most && fits(b + 1)) ++b;
  } else {
    while (b > 2 && !fits(--b)) {
    }
  }
  return candidate(b);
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
  roundPath(dst.cr, x, y, w, h, d, k);
  setColor(dst.cr, c);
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
  std::array<std::int64_t, 4> r = area(x, y, w, h);
  bool over = under(*this, r);
  if (!on) {
    fill = panel;
  } else if (over) {
    hover = true;
    fill = lighten(fill, 24);
  }
  // The accent is the author's: the label takes whichever colour reads on it.
  color fg = !on ? dim : primary ? labelOn(fill) : ink;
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

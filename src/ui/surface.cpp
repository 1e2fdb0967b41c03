#include "ui/surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace kestro {

namespace {

// A 64-bit digest of the values that decide an operation's pixels, taken a
// word at a time (each value is at most 8 bytes).
struct digest {
  std::uint64_t h = 1469598103934665603ull;
  template <class T>
  void put(T v) {
    static_assert(sizeof v <= 8);
    std::uint64_t w = 0;
    std::memcpy(&w, &v, sizeof v);
    h = (h ^ w) * 1099511628211ull;
    h ^= h >> 29;
  }
};

// The device pixels an operation with these extents may touch: widened by a
// pixel for antialiasing, cut to the frame.
std::array<int, 4> boxOf(const opLog& log, double x0, double y0, double x1, double y1, int margin) {
  auto lo = [&](double v, int max) { return std::clamp(static_cast<int>(std::floor(v)) - margin, 0, max); };
  auto hi = [&](double v, int max) { return std::clamp(static_cast<int>(std::ceil(v)) + margin, 0, max); };
  return {lo(x0, log.w), lo(y0, log.h), hi(x1, log.w), hi(y1, log.h)};
}

// Takes the drawing state every operation shares into op and the digest.
// False for anything Draw does not do (a transform, a source other than one
// colour): such an operation is not described.
bool common(const opLog& log, drawOp& op, digest& d) {
  cairo_t* cr = log.cr;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xx != 1 || m.yx != 0 || m.xy != 0 || m.yy != 1 || m.x0 != 0 || m.y0 != 0) return false;
  auto& c = op.rgba;
  if (cairo_pattern_get_rgba(cairo_get_source(cr), &c[0], &c[1], &c[2], &c[3]) != CAIRO_STATUS_SUCCESS) return false;
  op.op = cairo_get_operator(cr);
  op.aa = cairo_get_antialias(cr);
  op.tolerance = cairo_get_tolerance(cr);
  d.put(static_cast<int>(op.kind));
  for (double v : {c[0], c[1], c[2], c[3], op.tolerance}) d.put(v);
  d.put(static_cast<int>(op.op));
  d.put(static_cast<int>(op.aa));
  return true;
}

// The context's path, kept for drawing again and added to the digest.
std::shared_ptr<cairo_path_t> takePath(cairo_t* cr, digest& d) {
  std::shared_ptr<cairo_path_t> p(cairo_copy_path(cr), cairo_path_destroy);
  for (int i = 0; i < p->num_data; i += p->data[i].header.length) {
    d.put(static_cast<int>(p->data[i].header.type));
    for (int j = 1; j < p->data[i].header.length; ++j) {
      d.put(p->data[i + j].point.x);
      d.put(p->data[i + j].point.y);
    }
  }
  return p;
}

// Makes op on cr as the frame made it.
void draw(cairo_t* cr, const drawOp& op) {
  cairo_set_source_rgba(cr, op.rgba[0], op.rgba[1], op.rgba[2], op.rgba[3]);
  cairo_set_operator(cr, op.op);
  cairo_set_antialias(cr, op.aa);
  cairo_set_tolerance(cr, op.tolerance);
  switch (op.kind) {
    case drawOp::paint:
      cairo_paint(cr);
      break;
    case drawOp::fill:
      cairo_new_path(cr);
      cairo_append_path(cr, op.path.get());
      cairo_set_fill_rule(cr, op.rule);
      cairo_fill(cr);
      break;
    case drawOp::stroke:
      cairo_new_path(cr);
      cairo_append_path(cr, op.path.get());
      cairo_set_line_width(cr, op.lineWidth);
      cairo_set_miter_limit(cr, op.miter);
      cairo_set_line_cap(cr, op.cap);
      cairo_set_line_join(cr, op.join);
      cairo_stroke(cr);
      break;
    case drawOp::glyphs:
      cairo_set_scaled_font(cr, op.font.get());
      cairo_show_glyphs(cr, op.run.data(), static_cast<int>(op.run.size()));
      break;
  }
}

Error cairoError(cairo_status_t st) { return Error::make(std::string("image: ") + cairo_status_to_string(st)); }

} // namespace

Result<surface> surface::image(int w, int h, double k) {
  surface s;
  s.k = k;
  s.w = w;
  s.h = h;
  s.img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s.img) != CAIRO_STATUS_SUCCESS) return std::unexpected(cairoError(cairo_surface_status(s.img)));
  s.cr = cairo_create(s.img);
  if (cairo_status(s.cr) != CAIRO_STATUS_SUCCESS) return std::unexpected(cairoError(cairo_status(s.cr)));
  return s;
}

Result<surface> surface::recording(int w, int h, double k) {
  // Paths and extents need a context; a single pixel is all it draws on, and
  // nothing is drawn there.
  auto s = image(1, 1, k);
  if (!s) return s;
  s->w = w;
  s->h = h;
  s->log = std::make_unique<opLog>();
  s->log->cr = s->cr;
  s->log->w = w;
  s->log->h = h;
  return s;
}

void surface::restart(std::unique_ptr<opLog> spare) {
  if (!spare) spare = std::make_unique<opLog>();
  spare->ops.clear();
  spare->unknown = false;
  spare->cr = cr;
  spare->w = w;
  spare->h = h;
  log = std::move(spare);
  cairo_new_path(cr);
}

surface::surface(surface&& o) noexcept
    : img(std::exchange(o.img, nullptr)),
      cr(std::exchange(o.cr, nullptr)),
      k(o.k),
      w(o.w),
      h(o.h),
      log(std::move(o.log)) {}

surface& surface::operator=(surface&& o) noexcept {
  std::swap(img, o.img);
  std::swap(cr, o.cr);
  std::swap(log, o.log);
  k = o.k;
  w = o.w;
  h = o.h;
  return *this;
}

surface::~surface() {
  if (cr) cairo_destroy(cr);
  if (img) cairo_surface_destroy(img);
}

int surface::width() const { return w; }
int surface::height() const { return h; }

color surface::pixel(int x, int y) const {
  cairo_surface_flush(img);
  const unsigned char* row = cairo_image_surface_get_data(img) + y * cairo_image_surface_get_stride(img);
  std::uint32_t v;
  std::memcpy(&v, row + x * 4, 4);
  auto a = static_cast<std::uint8_t>(v >> 24);
  // Cairo stores premultiplied channels.
  auto ch = [&](int shift) {
    std::uint32_t c = (v >> shift) & 255;
    return static_cast<std::uint8_t>(a == 0 ? 0 : (c * 255 + a / 2) / a);
  };
  return color{ch(16), ch(8), ch(0), a};
}

Status surface::png(const std::string& path) const {
  cairo_surface_t* out = img;
  surface drawn;
  if (log) {
    auto made = image(w, h, k);
    if (!made) return std::unexpected(made.error());
    drawn = std::move(*made);
    drawn.replay(*log, {0, 0, w, h});
    out = drawn.img;
  }
  cairo_surface_flush(out);
  cairo_status_t st = cairo_surface_write_to_png(out, path.c_str());
  if (st != CAIRO_STATUS_SUCCESS) return std::unexpected(Error::make(path + ": " + cairo_status_to_string(st)));
  return {};
}

void surface::paint() {
  if (!log) return cairo_paint(cr);
  drawOp op{};
  op.kind = drawOp::paint;
  digest d;
  if (!common(*log, op, d)) return undescribed();
  op.box = {0, 0, w, h};
  op.digest = d.h;
  log->ops.push_back(std::move(op));
}

void surface::fill() {
  if (!log) return cairo_fill(cr);
  drawOp op{};
  op.kind = drawOp::fill;
  digest d;
  if (!common(*log, op, d)) return undescribed();
  op.rule = cairo_get_fill_rule(cr);
  d.put(static_cast<int>(op.rule));
  op.path = takePath(cr, d);
  // The path's own extents hold everything a fill covers, and cost no tessellation.
  double x0, y0, x1, y1;
  cairo_path_extents(cr, &x0, &y0, &x1, &y1);
  op.box = boxOf(*log, x0, y0, x1, y1, 1);
  op.digest = d.h;
  log->ops.push_back(std::move(op));
  cairo_new_path(cr);
}

void surface::stroke() {
  if (!log) return cairo_stroke(cr);
  drawOp op{};
  op.kind = drawOp::stroke;
  digest d;
  if (!common(*log, op, d) || cairo_get_dash_count(cr) != 0) return undescribed();
  op.lineWidth = cairo_get_line_width(cr);
  op.miter = cairo_get_miter_limit(cr);
  op.cap = cairo_get_line_cap(cr);
  op.join = cairo_get_line_join(cr);
  d.put(op.lineWidth);
  d.put(op.miter);
  d.put(static_cast<int>(op.cap));
  d.put(static_cast<int>(op.join));
  op.path = takePath(cr, d);
  double x0, y0, x1, y1;
  cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
  op.box = boxOf(*log, x0, y0, x1, y1, 1);
  op.digest = d.h;
  log->ops.push_back(std::move(op));
  cairo_new_path(cr);
}

void surface::showGlyphs(cairo_scaled_font_t* font, const std::vector<cairo_glyph_t>& glyphs) {
  cairo_set_scaled_font(cr, font);
  if (!log) return cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  drawOp op{};
  op.kind = drawOp::glyphs;
  digest d;
  if (!common(*log, op, d)) return undescribed();
  d.put(font);
  for (const cairo_glyph_t& g : glyphs) {
    d.put(g.index);
    d.put(g.x);
    d.put(g.y);
  }
  cairo_text_extents_t e;
  cairo_scaled_font_glyph_extents(font, glyphs.data(), static_cast<int>(glyphs.size()), &e);
  // The bearings are measured from the first glyph's position. Glyph images
  // land on whole pixels and may be hinted: a few pixels beyond the outline.
  double x0 = glyphs.empty() ? 0 : glyphs[0].x + e.x_bearing, y0 = glyphs.empty() ? 0 : glyphs[0].y + e.y_bearing;
  op.box = boxOf(*log, x0, y0, x0 + e.width, y0 + e.height, 3);
  op.digest = d.h;
  op.font = std::shared_ptr<cairo_scaled_font_t>(cairo_scaled_font_reference(font), cairo_scaled_font_destroy);
  op.run = glyphs;
  log->ops.push_back(std::move(op));
}

void surface::undescribed() {
  log->unknown = true;
  cairo_new_path(cr);
}

void surface::replay(const opLog& from, const std::array<int, 4>& box) {
  cairo_save(cr);
  cairo_rectangle(cr, box[0], box[1], box[2] - box[0], box[3] - box[1]);
  cairo_clip(cr);
  // As on a fresh image.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  for (const drawOp& op : from.ops) {
    if (op.box[0] >= box[2] || op.box[2] <= box[0] || op.box[1] >= box[3] || op.box[3] <= box[1]) continue;
    draw(cr, op);
  }
  cairo_restore(cr);
}

std::optional<std::array<int, 4>> changed(const opLog& before, const opLog& after) {
  std::array<int, 4> whole{0, 0, after.w, after.h};
  if (before.unknown || after.unknown || before.w != after.w || before.h != after.h) return whole;
  const auto& b = before.ops;
  const auto& a = after.ops;
  if (b == a) return std::nullopt;
  // The longest run of operations both frames make in the same order: outside
  // the boxes of all the others, both frames make the same pixels.
  const std::size_t n = b.size(), m = a.size();
  std::vector<std::uint16_t> len((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return len[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = b[i] == a[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
  std::array<int, 4> u{after.w, after.h, 0, 0};
  auto add = [&](const drawOp& op) {
    if (op.box[0] >= op.box[2] || op.box[1] >= op.box[3]) return;
    u = {std::min(u[0], op.box[0]), std::min(u[1], op.box[1]), std::max(u[2], op.box[2]), std::max(u[3], op.box[3])};
  };
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (b[i] == a[j]) {
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      add(b[i++]);
    } else {
      add(a[j++]);
    }
  }
  while (i < n) add(b[i++]);
  while (j < m) add(a[j++]);
  if (u[0] >= u[2] || u[1] >= u[3]) return std::nullopt;
  return u;
}

} // namespace kestro

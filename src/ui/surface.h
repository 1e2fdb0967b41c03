// A frame being drawn: a Cairo context in device pixels and k, the device
// pixels per logical unit. An image surface holds pixels that tests read back
// or save as PNG. A recording surface makes no pixels: it logs each drawing
// operation, where it reaches and a digest of it, so the window can tell which
// part of a new frame differs from the one on screen before making a single
// pixel, and draw just that part again.
#pragma once
#include <cairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "color.h"
#include "os/error.h"

namespace kestro {

// One drawing operation of a recording: the device pixels it may touch
// (x0, y0, x1, y1, max exclusive), a digest of everything that decides them,
// and what is needed to draw it again. Two operations are the same when their
// boxes and digests are.
struct drawOp {
  std::array<int, 4> box;
  std::uint64_t digest;
  enum { paint, fill, stroke, glyphs } kind = paint;
  std::array<double, 4> rgba{};
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  cairo_antialias_t aa = CAIRO_ANTIALIAS_DEFAULT;
  double tolerance = 0.1;
  cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING;
  double lineWidth = 2, miter = 10;
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
  cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
  std::shared_ptr<cairo_path_t> path;
  std::shared_ptr<cairo_scaled_font_t> font;
  std::vector<cairo_glyph_t> run;
  bool operator==(const drawOp& o) const { return box == o.box && digest == o.digest; }
};

// What a recording logged. unknown: some operation could not be described, so
// the frame can be neither compared nor replayed from its operations.
// cr is the recording's context, whose state describes each operation.
struct opLog {
  cairo_t* cr = nullptr;
  int w = 0, h = 0;
  std::vector<drawOp> ops;
  bool unknown = false;
};

struct surface {
  cairo_surface_t* img = nullptr;  // the image, or the recording
  cairo_t* cr = nullptr;
  double k = 1;
  int w = 0, h = 0;
  std::unique_ptr<opLog> log;  // recordings only

  // An image of w by h device pixels, cleared to transparent black.
  [[nodiscard]] static Result<surface> image(int w, int h, double k);
  // A recording of w by h device pixels: Draw's operations, logged.
  [[nodiscard]] static Result<surface> recording(int w, int h, double k);
  // Readies a recording for the next frame with an empty log, reusing
  // spare's storage when given.
  void restart(std::unique_ptr<opLog> spare);

  surface() = default;
  surface(surface&& o) noexcept;
  surface& operator=(surface&& o) noexcept;
  ~surface();

  int width() const;
  int height() const;
  // The colour at device pixel (x, y) of an image, not premultiplied.
  color pixel(int x, int y) const;
  // Writes the picture as a PNG file; a recording is drawn out first.
  [[nodiscard]] Status png(const std::string& path) const;
  // The drawing calls, with the current path, source and state of cr. All
  // drawing goes through these: on a recording they log the operation and
  // make no pixels.
  void paint();
  void fill();
  void stroke();
  // A run of glyphs in font.
  void showGlyphs(cairo_scaled_font_t* font, const std::vector<cairo_glyph_t>& glyphs);
  // Draws the part of what log recorded inside box (device pixels) onto this
  // image, replacing what was there: the same calls the frame made, so the
  // same pixels.
  void replay(const opLog& log, const std::array<int, 4>& box);

 private:
  // Marks the recording as not describable and drops the path.
  void undescribed();
};

// The device pixels whose colour may differ between two recordings of the
// same size: the box around every operation outside the longest run of
// operations both made in the same order. Nothing when both logged the same
// operations; the whole frame when either could not describe one.
std::optional<std::array<int, 4>> changed(const opLog& before, const opLog& after);

} // namespace kestro

// A frame being drawn: a Cairo context on a 32-bit ARGB image in device
// pixels, and k, the device pixels per logical unit. The window presents the
// same image that tests read back pixel by pixel or save as PNG.
#pragma once
#include <cairo.h>

#include <string>

#include "color.h"
#include "error.h"

namespace kestro {

struct surface {
  cairo_surface_t* img = nullptr;
  cairo_t* cr = nullptr;
  double k = 1;

  // An image of w by h device pixels, cleared to transparent black.
  [[nodiscard]] static Result<surface> image(int w, int h, double k);

  surface() = default;
  surface(surface&& o) noexcept;
  surface& operator=(surface&& o) noexcept;
  ~surface();

  int width() const;
  int height() const;
  // The colour at device pixel (x, y), not premultiplied.
  color pixel(int x, int y) const;
  // Writes the image as a PNG file.
  [[nodiscard]] Status png(const std::string& path) const;
};

} // namespace kestro

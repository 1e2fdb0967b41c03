#include "ui/surface.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace kestro {

Result<surface> surface::image(int w, int h, double k) {
  surface s;
  s.k = k;
  s.img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s.img) != CAIRO_STATUS_SUCCESS)
    return std::unexpected(Error::make(std::string("image: ") + cairo_status_to_string(cairo_surface_status(s.img))));
  s.cr = cairo_create(s.img);
  if (cairo_status(s.cr) != CAIRO_STATUS_SUCCESS)
    return std::unexpected(Error::make(std::string("image: ") + cairo_status_to_string(cairo_status(s.cr))));
  return s;
}

surface::surface(surface&& o) noexcept
    : img(std::exchange(o.img, nullptr)), cr(std::exchange(o.cr, nullptr)), k(o.k) {}

surface& surface::operator=(surface&& o) noexcept {
  std::swap(img, o.img);
  std::swap(cr, o.cr);
  k = o.k;
  return *this;
}

surface::~surface() {
  if (cr) cairo_destroy(cr);
  if (img) cairo_surface_destroy(img);
}

int surface::width() const { return cairo_image_surface_get_width(img); }
int surface::height() const { return cairo_image_surface_get_height(img); }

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
  cairo_surface_flush(img);
  cairo_status_t st = cairo_surface_write_to_png(img, path.c_str());
  if (st != CAIRO_STATUS_SUCCESS) return std::unexpected(Error::make(path + ": " + cairo_status_to_string(st)));
  return {};
}

} // namespace kestro

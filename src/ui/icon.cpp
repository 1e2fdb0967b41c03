// Decodes the embedded icon with Cairo, which keeps its pixels premultiplied:
// they are divided back by their alpha for the window system.
#include "ui/icon.h"

#include <cairo.h>

#include <cstring>
#include <string_view>

#include "embed.h"

namespace kestro {

// Cairo pulls the PNG through a callback that eats its way along a view of the embedded bytes, so
// the whole picture is decoded before any check. Failures come back as an error, with the surface
// destroyed first.
Result<iconImage> windowIcon() {
  auto png = readEmbedded("icon.png");
  if (!png) return std::unexpected(png.error());
  std::string_view rest = *png;
  cairo_surface_t* img = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int n) {
        auto* left = static_cast<std::string_view*>(closure);
        // A truncated file ends here as a read error, which shows up in the surface's status
        // below, instead of copying past the end.
        if (left->size() < n) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, left->data(), n);
        left->remove_prefix(n);
        return CAIRO_STATUS_SUCCESS;
      },
      &rest);
  const int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
  // The loop below reads alpha from each pixel's top byte, which only ARGB32 defines.
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS || w != h || w == 0 ||
      cairo_image_surface_get_format(img) != CAIRO_FORMAT_ARGB32) {
    cairo_surface_destroy(img);
    return std::unexpected(Error::make("the embedded icon is not a square picture with transparency"));
  }
  iconImage out{w, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * w)};
  const unsigned char* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  for (int y = 0; y < h; ++y) {
    // The stride is in bytes and may exceed four times the width, so rows are found through it.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      std::uint32_t p = row[x], a = p >> 24;
      // Adding a / 2 rounds to nearest: alpha 128 with a stored channel of 64 gives (16320 + 64) /
      // 128 = 128. Alpha 0 gives 0 and avoids dividing by zero.
      auto un = [&](int shift) { return a == 0 ? 0u : (((p >> shift) & 0xffu) * 255 + a / 2) / a; };
      out.argb[static_cast<std::size_t>(y) * w + x] = a << 24 | un(16) << 16 | un(8) << 8 | un(0);
    }
  }
  cairo_surface_destroy(img);
  return out;
}

} // namespace kestro

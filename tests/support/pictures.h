// Two PNG pictures of the same screen compared pixel by pixel, through Cairo:
// how much and how widely they differ, for the screenshot tests that hold one
// build's pictures against another's; and the pictures a run wrote.
#pragma once
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestro::testing {

// The names of the files in dir, sorted: the pictures of one run.
inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A PNG file as a Cairo image; an error surface when it does not decode.
inline cairo_surface_t* loadPng(const std::filesystem::path& p) {
  struct reader {
    std::string bytes;
    std::size_t at = 0;
  } r;
  std::ifstream in(p, std::ios::binary);
  r.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int n) {
        auto* rd = static_cast<reader*>(closure);
        if (rd->bytes.size() - rd->at < n) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(rd->bytes.data() + rd->at, n, data);
        rd->at += n;
        return CAIRO_STATUS_SUCCESS;
      },
      &r);
}

struct difference {
  double mean = 0;     // mean absolute difference per channel, 0 to 255
  double share = 0;    // share of pixels that differ at all
  std::string error;   // why the two can't be compared
};

inline difference compare(const std::filesystem::path& a, const std::filesystem::path& b) {
  difference d;
  cairo_surface_t* sa = loadPng(a);
  cairo_surface_t* sb = loadPng(b);
  const int w = cairo_image_surface_get_width(sa), h = cairo_image_surface_get_height(sa);
  if (cairo_surface_status(sa) || cairo_surface_status(sb)) {
    d.error = "a picture does not decode";
  } else if (w != cairo_image_surface_get_width(sb) || h != cairo_image_surface_get_height(sb)) {
    d.error = "sizes differ: " + std::to_string(w) + "x" + std::to_string(h) + " and " +
              std::to_string(cairo_image_surface_get_width(sb)) + "x" +
              std::to_string(cairo_image_surface_get_height(sb));
  } else {
    const unsigned char* pa = cairo_image_surface_get_data(sa);
    const unsigned char* pb = cairo_image_surface_get_data(sb);
    const int stride = cairo_image_surface_get_stride(sa);
    double sum = 0;
    long differing = 0;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        bool differs = false;
        for (int c = 0; c < 4; c++) {
          int v = std::abs(pa[y * stride + 4 * x + c] - pb[y * stride + 4 * x + c]);
          sum += v;
          differs |= v != 0;
        }
        differing += differs;
      }
    }
    d.mean = sum / (4.0 * w * h);
    d.share = static_cast<double>(differing) / (static_cast<double>(w) * h);
  }
  cairo_surface_destroy(sa);
  cairo_surface_destroy(sb);
  return d;
}

} // namespace kestro::testing

// Screenshot mode of the Windows program, drawn through Wine's own window on a
// virtual X display, against the Linux build's pictures of the same screens.
// The same libraries draw the same embedded fonts, so they differ only where
// the texts do (the folders shown, the note for Windows).
#include <windows.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "support/appdata_windows.h"
#include "support/run_windows.h"
#include "support/scratch_dir.h"
#include "os/wide_windows.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::runExe;
using testing::slurp;

// A PNG file as a Cairo image; an error surface when it does not decode.
cairo_surface_t* loadPng(const fs::path& p) {
  struct reader {
    std::string bytes;
    std::size_t at = 0;
  } r{slurp(p)};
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

difference compare(const fs::path& a, const fs::path& b) {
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

// The file names in dir, sorted.
std::vector<std::wstring> filesIn(const fs::path& dir) {
  std::vector<std::wstring> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ShotsWindows, SameScreensAsTheLinuxBuild) {
  scratchDir d;
  fs::create_directories(d.root / L"App");
  testing::movedAppData moved((d.root / L"App").wstring());
  const fs::path linux(KESTRO_LINUX_SHOTS);
  struct Case {
    const wchar_t* mode;  // extra flags
    const wchar_t* dir;   // the folder of the pictures, here and in the Linux build's
  } cases[] = {{L"", L"game"}, {L"-all ", L"all"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.dir));
    const fs::path mine = d.root / c.dir;
    auto r = runExe(fs::path(KESTRO_BINARY), std::wstring(c.mode) + L"-shots \"" + mine.wstring() + L"\"",
                    {L"KESTRO_SCALE=1"});
    ASSERT_EQ(r.code, 0u) << r.err;
    ASSERT_FALSE(filesIn(linux / c.dir).empty()) << "no pictures from the Linux build";
    ASSERT_EQ(filesIn(mine), filesIn(linux / c.dir));
    for (const std::wstring& name : filesIn(mine)) {
      difference diff = compare(mine / name, linux / c.dir / name);
      SCOPED_TRACE(narrow(name));
      ASSERT_EQ(diff.error, "");
      // Measured: up to 1.1 and 2 % where the texts differ (folders, the note),
      // 0 elsewhere; all text one pixel lower makes 1.1 to 2.4 and 2 to 4 %.
      EXPECT_LT(diff.mean, 1.5);
      EXPECT_LT(diff.share, 0.03);
    }
  }
}

} // namespace
} // namespace kestro

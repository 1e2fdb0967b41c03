#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/icon.h"

namespace kestro {
namespace {

// The window's icon as the window system gets it: the drawing of
// assets/kestro.svg at 64 pixels, with straight alpha.
TEST(Icon, WindowIconIsTheDrawingWithStraightAlpha) {
  auto icon = windowIcon();
  ASSERT_TRUE(icon) << icon.error().text();
  ASSERT_EQ(icon->size, 64);
  ASSERT_EQ(icon->argb.size(), 64u * 64u);
  auto at = [&](int x, int y) { return icon->argb[static_cast<std::size_t>(y) * 64 + x]; };
  EXPECT_EQ(at(0, 0) >> 24, 0u) << "the rounded corner is clear";
  EXPECT_EQ(at(32, 4), 0xff0b0e14u) << "the dark ground";
  EXPECT_EQ(at(16, 20), 0xffffffffu) << "the letter's stem";
  EXPECT_EQ(at(32, 52), 0xffd0342cu) << "the accent bar";
  // Where the corner's edge is partly clear (at least half opaque, where the
  // drawing's own rounding is small), the colour is still the ground's, not
  // darkened by its alpha.
  int partial = 0;
  for (int x = 0; x < 12; x++) {
    const std::uint32_t p = at(x, 1), a = p >> 24;
    if (a < 128 || a == 255) continue;
    ++partial;
    for (int shift : {16, 8, 0}) {
      const int got = static_cast<int>((p >> shift) & 0xff), want = static_cast<int>((0xff0b0e14u >> shift) & 0xff);
      EXPECT_LE(std::abs(got - want), 2) << "x " << x << " alpha " << a;
    }
  }
  EXPECT_GT(partial, 0);
}

} // namespace
} // namespace kestro

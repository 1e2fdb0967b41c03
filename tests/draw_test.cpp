#include <gtest/gtest.h>

#include "ui/draw.h"
#include "support/ui_fixture.h"

namespace kestro {
namespace {

struct DrawTest : ::testing::Test {
  std::unique_ptr<App> a = drawingApp(1);
};

TEST_F(DrawTest, WrapBreaksAtWordsAndKeepsParagraphs) {
  double ab = a->width("alpha beta", 15, 0);
  struct Case {
    std::string s;
    double w;
    std::vector<std::string> want;
  } cases[] = {
      {"", 100, {""}},
      {"one\n\ntwo", 500, {"one", "", "two"}},
      {"  alpha    beta  ", 500, {"alpha beta"}},
      {"alpha beta", ab, {"alpha beta"}},  // exactly w wide stays whole
      {"alpha beta", ab - 0.5, {"alpha", "beta"}},
      {"a incomprehensibilities b", 20, {"a", "incomprehensibilities", "b"}},
      {"alpha\u00a0beta\u3000gamma\tdelta", 500, {"alpha beta gamma delta"}},
      {"\n", 100, {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(a->wrap(c.s, 15, 0, c.w), c.want) << c.s;
}

TEST_F(DrawTest, FitShortensInTheMiddleByCodePoints) {
  std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  std::string first = "0123456789 \u2026 uvwxyzABCD";
  EXPECT_EQ(a->fit("123456789", 13, 2, 1), "123456789");
  EXPECT_EQ(a->fit(forty, 13, 2, 1000), forty);
  EXPECT_EQ(a->fit(forty, 13, 2, a->width(first, 13, 2)), first);
  EXPECT_EQ(a->fit(forty, 13, 2, 1), "01 \u2026 CD");
  // Two-byte characters are cut whole: 12 of them, the last candidate keeps 2 each side.
  std::string wide;
  for (int i = 0; i < 12; ++i) wide += "\u00e9";
  EXPECT_EQ(a->fit(wide, 13, 2, 1), "\u00e9\u00e9 \u2026 \u00e9\u00e9");
}

TEST_F(DrawTest, FaceCacheSharesQuarterPixelSizes) {
  auto f = a->face(13, 0);
  EXPECT_EQ(a->face(13.1, 0), f);  // 52.4 truncates to 52
  EXPECT_DOUBLE_EQ(f->px, 13);
  EXPECT_NE(a->face(13.25, 0), f);
  EXPECT_NE(a->face(13, 1), f);
  a->k = 1.5;
  auto g = a->face(10, 2);
  EXPECT_TRUE(a->faces.contains({60, 2}));
  EXPECT_DOUBLE_EQ(g->px, 15);
}

TEST_F(DrawTest, ButtonLabelSizeAndFace) {
  struct Case {
    double h;
    bool primary, on;
    std::pair<std::int64_t, int> key;
  } cases[] = {
      {50, false, true, {72, 0}}, {49, false, true, {60, 0}}, {54, true, true, {72, 1}}, {40, true, false, {60, 1}},
  };
  for (const auto& c : cases) {
    auto b = drawingApp(1);
    auto dst = frameFor(1);
    b->button(dst, 10, 10, 100, c.h, "Go", c.primary, c.on, [] {});
    ASSERT_EQ(b->faces.size(), 1u);
    EXPECT_TRUE(b->faces.contains(c.key)) << c.h;
  }
}

TEST_F(DrawTest, ButtonAreaAndHoverAtEdges) {
  auto dst = frameFor(1);
  struct Case {
    int x, y;
    bool over;
  } cases[] = {
      {10, 20, true}, {40, 30, true}, {41, 25, false}, {20, 30, true}, {20, 31, false}, {9, 25, false},
  };
  for (const auto& c : cases) {
    a->nextHits.clear();
    a->hover = false;
    a->in.x = c.x;
    a->in.y = c.y;
    a->button(dst, 10.7, 20.2, 30.6, 10.9, "x", false, true, [] {});
    ASSERT_EQ(a->nextHits.size(), 1u);
    EXPECT_EQ(a->nextHits[0].r, (std::array<std::int64_t, 4>{10, 20, 41, 31}));
    EXPECT_EQ(a->hover, c.over) << c.x << "," << c.y;
  }
}

TEST_F(DrawTest, DisabledButtonRegistersNothing) {
  auto dst = frameFor(1);
  a->in.x = 50;
  a->in.y = 50;
  for (bool before : {false, true}) {
    a->hover = before;
    a->button(dst, 0, 0, 100, 100, "Build", true, false, [] {});
    EXPECT_TRUE(a->nextHits.empty());
    EXPECT_EQ(a->hover, before);
  }
  EXPECT_EQ(dst.pixel(5, 50), panel);
}

TEST_F(DrawTest, ButtonColours) {
  auto dst = frameFor(2);
  a->k = 2;
  a->in.x = 30;
  a->in.y = 30;  // logical (15, 15): over the first button only
  a->button(dst, 0, 0, 100, 40, "", false, true, [] {});
  a->button(dst, 0, 100, 100, 40, "", true, true, [] {});
  a->button(dst, 0, 200, 100, 40, "", false, true, [] {});
  EXPECT_EQ(dst.pixel(100, 10), lighten(edge, 24));
  EXPECT_EQ(dst.pixel(100, 210), a->accent);
  EXPECT_EQ(dst.pixel(100, 410), edge);
}

TEST(Lighten, ClampsEachChannel) {
  EXPECT_EQ(lighten(color{240, 10, 100, 0}, 24), (color{255, 34, 124, 255}));
  EXPECT_EQ(lighten(color{240, 10, 100, 9}, -20), (color{220, 0, 80, 255}));
}

TEST_F(DrawTest, RoundShapes) {
  auto dst = frameFor(1);
  a->round(dst, 10, 10, 0, 14, 7, white);
  for (int y = 8; y < 27; ++y)
    for (int x = 8; x < 14; ++x) ASSERT_EQ(dst.pixel(x, y).a, 0) << x << "," << y;
  a->round(dst, 100, 100, 40, 14, 7, white);  // a pill
  EXPECT_EQ(dst.pixel(120, 106), white);
  EXPECT_EQ(dst.pixel(101, 106), white);     // the round end reaches the left edge at mid height
  EXPECT_EQ(dst.pixel(100, 100).a, 0);       // but not the corner
  EXPECT_EQ(dst.pixel(139, 113).a, 0);
  a->dot(dst, 300, 300, good);
  EXPECT_EQ(dst.pixel(300, 300), good);
  EXPECT_EQ(dst.pixel(306, 300).a, 0);
}

// The ink's bounding box in device pixels: min x, min y, max x, max y (inclusive).
std::array<int, 4> inkBox(const surface& s) {
  std::array<int, 4> b{s.width(), s.height(), -1, -1};
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (s.pixel(x, y).a > 0) b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
  return b;
}

TEST(DrawText, PlacedByTheTopOfItsLineAndAsWideAsMeasured) {
  for (double k : {1.0, 1.5, 2.0}) {
    auto a = drawingApp(k);
    auto dst = frameFor(k);
    std::string s = "HHHHHHHHHH";
    a->text(dst, s, 100, 200, 20, 1, ink);
    auto f = a->face(20, 1);
    auto box = inkBox(dst);
    // Capitals sit on the baseline and rise most of the ascent above it.
    EXPECT_GE(box[1], 200 * k) << k;
    EXPECT_NEAR(box[3], 200 * k + f->ascent, 1.5) << k;
    EXPECT_LT(box[1], 200 * k + f->ascent * 0.5) << k;
    EXPECT_NEAR(box[0], 100 * k, 4 * k) << k;
    // Side bearings aside, the ink ends where the measured width does.
    EXPECT_NEAR(box[2], (100 + a->width(s, 20, 1)) * k, 4 * k) << k;
    int solid = 0;
    for (int x = box[0]; x <= box[2]; ++x) solid += dst.pixel(x, (box[1] + box[3]) / 2) == ink;
    EXPECT_GT(solid, 10) << k;  // the stems are drawn in the colour asked for
  }
}

TEST(DrawFont, RejectsBytesThatAreNoFont) {
  auto f = loadFont("not a font at all");
  ASSERT_FALSE(f.has_value());
  EXPECT_NE(f.error().text().find("font"), std::string::npos);
}

TEST(DrawFont, FaceOutlivesTheApp) {
  std::shared_ptr<fontFace> kept;
  {
    auto a = drawingApp(1);
    kept = a->face(16, 0);
  }
  auto dst = frameFor(1);
  const shaped& run = kept->shape("still here");
  EXPECT_GT(run.advance, 0);
  cairo_set_scaled_font(dst.cr, kept->scaled);
  cairo_show_glyphs(dst.cr, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
  EXPECT_EQ(cairo_status(dst.cr), CAIRO_STATUS_SUCCESS);
}

} // namespace
} // namespace kestro

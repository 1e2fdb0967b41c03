// Characters the embedded fonts lack, drawn from the system's fonts: a path
// in Chinese, Japanese, Korean, Arabic or Thai shows its letters, not empty
// boxes, measured with the same fonts that draw it.
#include <gtest/gtest.h>

#include "os/fallback.h"
#include "support/ui_fixture.h"

namespace kestro {
namespace {

// The device pixels of dst that differ from bg.
std::vector<std::pair<int, int>> inkOf(const surface& dst) {
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < dst.height(); ++y)
    for (int x = 0; x < dst.width(); ++x)
      if (dst.pixel(x, y) != bg) out.emplace_back(x, y);
  return out;
}

surface cleared(double k) {
  surface s = frameFor(k);
  cairo_set_source_rgb(s.cr, bg.r / 255.0, bg.g / 255.0, bg.b / 255.0);
  cairo_paint(s.cr);
  return s;
}

TEST(Fallback, LettersTheEmbeddedFontsLackComeFromSystemFonts) {
  struct Case {
    const char* script;
    std::string letter;
    char32_t c;
  } cases[] = {
      {"Chinese", "\u5f20", 0x5f20},   {"Japanese", "\u30b2", 0x30b2}, {"Korean", "\ud55c", 0xd55c},
      {"Arabic", "\u0639", 0x0639},    {"Thai", "\u0e01", 0x0e01},
  };
  auto a = drawingApp(1);
  int shown = 0;
  for (const Case& c : cases) {
    for (int kind : {0, 1, 2}) {
      auto f = a->face(24, kind);
      hb_codepoint_t g = 0;
      // Only letters the embedded font lacks, that an installed font has.
      if (hb_font_get_nominal_glyph(f->hb, c.c, &g) || !systemFontFor(c.c, kind == 1)) continue;
      ++shown;
      std::string path = "C:\\Users\\" + c.letter + c.letter + "\\game";
      surface got = cleared(1);
      a->text(got, path, 40, 40, 24, kind, ink);
      // The same path with the letters' empty boxes (the font's glyph 0) in their place.
      surface boxes = cleared(1);
      std::string plain = "C:\\Users\\";
      a->text(boxes, plain, 40, 40, 24, kind, ink);
      cairo_set_source_rgb(boxes.cr, ink.r / 255.0, ink.g / 255.0, ink.b / 255.0);
      double x = 40 + a->width(plain, 24, kind);
      double box = hb_font_get_glyph_h_advance(f->hb, 0) / 64.0;
      boxes.showGlyphs(f->scaled, {{0, x * a->k, 40 + f->ascent}, {0, x * a->k + box, 40 + f->ascent}});
      auto ink1 = inkOf(got);
      EXPECT_NE(ink1, inkOf(boxes)) << c.script << " " << kind;
      // The letters are drawn where the measure says: between the text before
      // them and the end of the whole path.
      double w = a->width(path, 24, kind);
      EXPECT_GT(a->width(path, 24, kind), a->width("C:\\Users\\\\game", 24, kind) + 8) << c.script;
      bool between = false;
      for (auto [px, py] : ink1) {
        EXPECT_LT(px, 40 + w + 3) << c.script;
        between = between || (px > x + 2 && px < x + a->width(c.letter + c.letter, 24, kind) - 2);
      }
      EXPECT_TRUE(between) << c.script << " " << kind;
    }
  }
  if (shown == 0) GTEST_SKIP() << "no installed font has any of these letters";
}

} // namespace
} // namespace kestro

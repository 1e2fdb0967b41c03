#include <gtest/gtest.h>

#include "ui/draw.h"
#include "support/ui_fixture.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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

// fit and wrap as the design writes them, measuring every candidate: what
// the quick forms must give exactly.
std::string fitByEveryCandidate(App& a, const std::string& s, double size, int kind, double w) {
  std::vector<std::string_view> cps = codePoints(s);
  std::size_t n = cps.size() / 2;
  std::string cand = s;
  while (n > 4 && a.width(cand, size, kind) > w) {
    std::size_t b = n / 2;
    cand.clear();
    for (std::size_t i = 0; i < b; ++i) cand += cps[i];
    cand += " \u2026 ";
    for (std::size_t i = cps.size() - b; i < cps.size(); ++i) cand += cps[i];
    --n;
  }
  return cand;
}

std::vector<std::string> wrapByEveryWord(App& a, const std::string& s, double size, int kind, double w) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    std::size_t nl = s.find('\n', from);
    std::string_view para = std::string_view(s).substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    std::string line;
    for (std::string_view word : words(para)) {
      if (!line.empty() && a.width(line + " " + std::string(word), size, kind) > w) {
        out.push_back(std::move(line));
        line = std::string(word);
      } else if (line.empty()) {
        line = std::string(word);
      } else {
        line += " ";
        line += word;
      }
    }
    out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return out;
}

// Texts that shape in every way the fonts know: kerning pairs, the
// monospace face's ligatures, combining marks, zero-width and invisible
// characters, characters the fonts lack, bytes that are no UTF-8, and long
// compiler lines; at sizes, scales and widths around where the answer
// changes.
TEST(DrawFitWrap, GiveWhatMeasuringEveryCandidateGives) {
  std::string compile = "/usr/bin/c++ -DRELAY_GL=1 -I/home/player/kestro/relay/src -O2 -g -std=c++20 -Wall ";
  for (int i = 0; i < 9; ++i) compile += "-I/home/player/kestro/relay/third_party/lib" + std::to_string(i) + "/include ";
  compile += "-c /home/player/kestro/relay/src/render/opengl_backend.cpp";
  std::string prose;
  for (int i = 0; i < 10; ++i) prose += "The quick brown fox jumps over the lazy dog; AVAVA To Ty Wa LT. ";
  const std::vector<std::string> texts = {
      "",
      "short",
      "ten chars!",
      compile,
      "AVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAVAV To Tw Ty Yo LT Wa AVAVAVAVAVAVAVAVAV",
      "if (a -> b != c && d == e || f <= g >= h) { // www ::: === !== <=> |> <| ++ -- ** }",
      "1x2 3x4 -> <- => fi fl ffi office affluent 10:30 A-Z a--b ...",
      [] {
        std::string m;
        for (int i = 0; i < 120; ++i) m += i % 3 ? "e\u0301" : "a\u200b\u00ad";
        return m;
      }(),
      "\u6f22\u5b57\u30c6\u30ad\u30b9\u30c8 \u0627\u0644\u0639\u0631\u0628\u064a\u0629 \u0e44\u0e17\u0e22 "
      "\U0001F600\U0001F680 mixed with Latin text and more Latin text",
      "bad \xff\xfe bytes \xc3( and \xe2\x82 cut \xf0\x9f\x98 here, then more text after them to be long",
      std::string(1000, 'x'),
      prose,
      // Right-to-left names in a path, and a line that mixes directions.
      "/home/player/\u0623\u0644\u0639\u0627\u0628/\u05e1\u05e7\u05d9\u05d9 \u05e8\u05d9\u05dc\u05d9\u05d9/build/"
      "\u0633\u0643\u0627\u064a \u0631\u064a\u0644\u0627\u064a/logs/2026-12-18 build.log",
      "Build \u05e1\u05e4\u05e8 now and \u0634\u0643\u0631\u0627 \u062c\u0632\u064a\u0644\u0627 today (\u05d0\u05d1\u05d2 123) "
      "then more words after them",
  };
  for (double k : {1.0, 1.5}) {
    auto a = drawingApp(k);
    for (int kind : {0, 1, 2}) {
      for (double size : {12.0, 16.0}) {
        for (const std::string& t : texts) {
          for (double w : {1.0, 60.0, 300.0, 796.0, 828.0}) {
            const std::string want = fitByEveryCandidate(*a, t, size, kind, w);
            const std::string what = ::testing::PrintToString(t.substr(0, 60)) + " at " + std::to_string(w) +
                                     " size " + std::to_string(size) + " kind " + std::to_string(kind) + " k " +
                                     std::to_string(k);
            ASSERT_EQ(a->fit(t, size, kind, w), want) << what;
            // Exactly as wide as the answer, and a hair less.
            const double edge = a->width(want, size, kind);
            for (double e : {edge, edge - 1e-9, edge + 1e-9})
              ASSERT_EQ(a->fit(t, size, kind, e), fitByEveryCandidate(*a, t, size, kind, e)) << what << " edge " << e;
            const std::vector<std::string> lines = wrapByEveryWord(*a, t, size, kind, w);
            ASSERT_EQ(a->wrap(t, size, kind, w), lines) << what;
            const double first = a->width(lines[0], size, kind);
            for (double e : {first, first - 1e-9})
              ASSERT_EQ(a->wrap(t, size, kind, e), wrapByEveryWord(*a, t, size, kind, e)) << what << " edge " << e;
          }
        }
      }
    }
  }
}

// Right-to-left text stands in visual order: for each line, pieces of it
// (each found once in the text) from left to right as the eye reads them.
TEST(DrawBidi, RunsStandInVisualOrder) {
  const std::string ar = "\u0623\u0644\u0639\u0627\u0628";  // four letters and alef-hamza first
  struct Case {
    std::string line;
    std::vector<std::string> leftToRight;
  } cases[] = {
      // A path: its folders in order, each Arabic or Hebrew name read right to left.
      {"C:/Games/" + ar + "/\u05e1\u05e7\u05d9 \u05e8\u05d9\u05dc/bin",
       {"Games", "\u0628", "\u0623", "\u05e8\u05d9\u05dc", "\u05e1\u05e7\u05d9", "bin"}},
      // Latin around Hebrew and Arabic words: each right-to-left run reversed as a whole.
      {"Build \u05e1\u05e4\u05e8 now and \u0634\u0643\u0631\u0627 \u062c\u0632\u064a\u0644\u0627 today",
       {"Build", "\u05e8", "\u05e1", "now", "\u062c\u0632\u064a\u0644\u0627", "\u0634\u0643\u0631\u0627", "today"}},
      // Only right to left, with a number, which keeps its digits left to right.
      {"\u05e9\u05dc\u05d5\u05dd 42 \u05e2\u05d5\u05dc\u05dd", {"\u05e2\u05d5\u05dc\u05dd", "4", "2", "\u05e9\u05dc\u05d5\u05dd"}},
  };
  for (double k : {1.0, 1.5}) {
    auto a = drawingApp(k);
    auto f = a->face(15, 0);
    for (const auto& c : cases) {
      const shaped& run = f->shape(c.line);
      // Where each piece's glyphs stand: the least and most x of their ink boxes.
      auto span = [&](const std::string& piece) {
        const std::size_t from = c.line.find(piece), to = from + piece.size();
        EXPECT_NE(from, std::string::npos) << piece;
        EXPECT_EQ(c.line.find(piece, from + 1), std::string::npos) << piece << " is not unique";
        double lo = 1e9, hi = -1e9;
        for (std::size_t g = 0; g < run.glyphs.size(); ++g)
          if (run.clusters[g] >= from && run.clusters[g] < to) {
            lo = std::min(lo, run.glyphs[g].x);
            hi = std::max(hi, run.glyphs[g].x + run.advances[g]);
          }
        return std::pair{lo, hi};
      };
      for (std::size_t i = 0; i + 1 < c.leftToRight.size(); ++i)
        EXPECT_LE(span(c.leftToRight[i]).second, span(c.leftToRight[i + 1]).first + 0.01)
            << c.line << ": " << c.leftToRight[i] << " before " << c.leftToRight[i + 1] << " at " << k;
      EXPECT_DOUBLE_EQ(a->width(c.line, 15, 0), run.advance / k);
    }
  }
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

TEST(Contrast, GivesTheWcagRatio) {
  struct Case {
    color a, b;
    double want;
  } cases[] = {
      {white, rgb(0x000000), 21}, {rgb(0x000000), white, 21}, {white, white, 1},
      {white, rgb(0x2f8fd8), 3.48}, {white, lighten(rgb(0x2f8fd8), 24), 2.61}, {ink, bg, 15.45},
  };
  for (const auto& c : cases) EXPECT_NEAR(contrast(c.a, c.b), c.want, 0.01) << c.want;
}

// The colour most of a box's pixels show other than its fill: a label's
// solid stems.
color mostCommonBut(const surface& s, std::array<int, 4> box, color fill) {
  std::map<std::uint32_t, int> n;
  for (int y = box[1]; y < box[3]; ++y)
    for (int x = box[0]; x < box[2]; ++x)
      if (color c = s.pixel(x, y); c != fill) ++n[(std::uint32_t{c.r} << 16) | (c.g << 8) | c.b];
  if (n.empty()) return fill;
  return rgb(std::ranges::max_element(n, {}, &std::pair<const std::uint32_t, int>::second)->first);
}

// A primary button's label, as drawn, reads on its fill whatever the accent:
// white where white reaches 4.5:1, else the dark background, else black.
TEST(DrawButton, LabelReadsOnEveryAccent) {
  const color black = rgb(0x000000);
  struct Case {
    std::uint32_t accent;
    bool over;
    color want;
  } cases[] = {
      {0xd0342c, false, white}, {0xd0342c, true, bg},     // the default red: white fails only under the cursor
      {0x2f8fd8, false, bg},    {0x2f8fd8, true, bg},     // a light blue
      {0x14a098, false, bg},    {0x1a3a6e, false, white}, // a teal; a dark navy
      {0x1a3a6e, true, white},  {0xf0e68c, false, bg},    // the navy lightened; a pale khaki
      {0x00ff00, true, bg},     {0x8b008b, true, white},  // saturated green and magenta
      {0x7a7a7a, false, black}, {0x767676, false, white}, // a middle grey where neither white nor bg reads
  };
  for (const auto& c : cases) {
    auto a = drawingApp(2);
    auto dst = frameFor(2);
    a->accent = rgb(c.accent);
    if (c.over) a->in.x = a->in.y = 2 * 150;
    a->button(dst, 100, 100, 240, 54, "Build my kestro", true, true, [] {});
    const color fill = dst.pixel(2 * 104, 2 * 127);
    EXPECT_EQ(fill, c.over ? lighten(a->accent, 24) : a->accent) << std::hex << c.accent;
    const color label = mostCommonBut(dst, {200, 200, 680, 308}, fill);
    EXPECT_EQ(label, c.want) << std::hex << c.accent << " over " << c.over;
    EXPECT_GE(contrast(label, fill), 4.5) << std::hex << c.accent << " over " << c.over;
  }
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

// A character that neither the embedded faces nor any system font has is
// drawn as the embedded face's empty box, so the user sees that one stands there.
TEST(DrawText, CharacterNoFontHasShowsAsABox) {
  for (int kind : {0, 1, 2}) {
    auto a = drawingApp(2);
    auto dst = frameFor(2);
    const std::string none = "\U0010FFFD";  // private use, in no font
    a->text(dst, none, 100, 100, 20, kind, ink);
    auto box = inkBox(dst);
    EXPECT_GT(box[2] - box[0], 4) << kind;
    EXPECT_GT(box[3] - box[1], 10) << kind;
    EXPECT_GT(a->width(none, 20, kind), 4) << kind;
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

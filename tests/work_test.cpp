// The work, done and fail screens drawn into images: pixels at the places the
// layout names, the buttons as they are drawn, and their click areas.
#include <gtest/gtest.h>

#include "ui/draw.h"
#include "support/ui_fixture.h"

namespace kestro {
namespace {

using area = std::array<std::int64_t, 4>;

const hit* find(const App& a, area r) {
  for (const hit& h : a.nextHits)
    if (h.r == r) return &h;
  return nullptr;
}

constexpr color well = rgb(0x0a0c11);

// Whether any pixel of the logical box differs from c.
bool inked(const surface& dst, double x0, double y0, double x1, double y1, color c) {
  for (int y = static_cast<int>(y0 * dst.k); y < static_cast<int>(y1 * dst.k); ++y)
    for (int x = static_cast<int>(x0 * dst.k); x < static_cast<int>(x1 * dst.k); ++x)
      if (dst.pixel(x, y) != c) return true;
  return false;
}

struct Screens : ::testing::TestWithParam<double> {
  double k = GetParam();
  std::unique_ptr<App> a = drawingApp(k);
  surface dst = frameFor(k);

  void SetUp() override {
    a->m.Title = "Skyward Relay";
    a->m.Repo = "tarnquill/skyward-relay";
    a->st.Root = "/home/player/kestro";
    a->lines = {""};
    a->start = std::chrono::steady_clock::now();
  }
  color at(double x, double y) { return dst.pixel(static_cast<int>(x * k), static_cast<int>(y * k)); }
  void click(double x, double y) {
    a->Update();
    clickAt(*a, static_cast<int>(x * k), static_cast<int>(y * k));
    a->in.x = a->in.y = -1000;  // away again, so no button is drawn lit
  }
};

TEST_P(Screens, WorkProgressBar) {
  a->scr = scrWork;
  struct Case {
    std::int64_t step, steps;
    double fill;  // logical width of the filled part
  };
  const Case cases[] = {{0, 0, 16.56}, {1, 10, 16.56}, {6, 10, 414}, {11, 10, 828}};
  for (const Case& c : cases) {
    a->step = c.step;
    a->steps = c.steps;
    // The highlight at the left end of the fill.
    a->frame = 0;
    a->Draw(dst);
    std::string what = std::to_string(c.step) + "/" + std::to_string(c.steps);
    if (c.fill > 100) {
      EXPECT_EQ(at(36 + 61, 203), a->accent) << what;
      EXPECT_EQ(at(36 + 30, 203), lighten(a->accent, 50)) << what;
      EXPECT_EQ(at(36 + c.fill - 9, 203), a->accent) << what;
    }
    if (c.fill < 820) {
      EXPECT_EQ(at(36 + c.fill + 2, 203), panel) << what;
    }
    EXPECT_EQ(at(500, 190), bg);
  }
  // The highlight crosses the fill every 90 updates.
  a->step = 6;
  a->steps = 10;
  a->frame = 90 + 45;
  a->Draw(dst);
  EXPECT_EQ(at(36 + 207 + 30, 203), lighten(a->accent, 50));
  EXPECT_EQ(at(36 + 30, 203), a->accent);
}

TEST_P(Screens, WorkDetailsAndCancel) {
  a->scr = scrWork;
  a->Draw(dst);
  EXPECT_TRUE(showsButton(dst, 36, 518, 160, 40, "Show details", false, true));
  EXPECT_TRUE(showsButton(dst, 704, 518, 160, 40, "Cancel", false, true));
  EXPECT_EQ(at(40, 300), bg);

  a->lines = {"first", "second", ""};
  click(100, 530);
  EXPECT_TRUE(a->details);
  a->Draw(dst);
  EXPECT_TRUE(showsButton(dst, 36, 518, 160, 40, "Hide details", false, true));
  EXPECT_EQ(at(40, 300), well);
  // Lines from the top of the panel, 16.5 units apart; the empty one last.
  EXPECT_TRUE(inked(dst, 52, 268, 848, 282, well));
  EXPECT_TRUE(inked(dst, 52, 284.5, 848, 298.5, well));
  EXPECT_FALSE(inked(dst, 52, 301, 848, 500, well));

  // Only the last 14 lines are shown.
  a->lines.clear();
  for (int i = 0; i < 20; ++i) a->lines.push_back("line " + std::to_string(i));
  a->Draw(dst);
  EXPECT_TRUE(inked(dst, 52, 268 + 16.5 * 13, 848, 268 + 16.5 * 13 + 14, well));
  EXPECT_FALSE(inked(dst, 52, 268 + 16.5 * 14, 848, 500, well));

  click(780, 530);
  EXPECT_EQ(a->scr, scrStart);
  EXPECT_EQ(a->msg, "Stopped. Build again to carry on: finished steps are kept.");
}

TEST_P(Screens, DonePlayButtonsAndActions) {
  a->scr = scrDone;
  a->launchers = {"/k/Skyward Relay (kestro).sh", "/k/Editor.sh"};
  a->Draw(dst);
  EXPECT_TRUE(showsButton(dst, 36, 196, 420, 58, "Play Skyward Relay", true, true));
  EXPECT_TRUE(showsButton(dst, 36, 268, 420, 58, "Play Editor", true, true));
  EXPECT_NE(find(*a, area{36, 196, 456, 254}), nullptr);
  EXPECT_NE(find(*a, area{36, 268, 456, 326}), nullptr);
  EXPECT_EQ(find(*a, area{36, 340, 456, 398}), nullptr);
  EXPECT_TRUE(showsButton(dst, 614, 196, 250, 42, "Add shortcuts to the desktop", false, true));
  EXPECT_TRUE(showsButton(dst, 614, 250, 250, 42, "Open the build folder", false, true));
  EXPECT_TRUE(showsButton(dst, 614, 304, 250, 42, "Rebuild", false, true));

  struct Case {
    std::string built;
    const char* label;
  };
  const Case cases[] = {{"", "Rebuild"}, {commit, "Rebuild"}, {std::string(40, 'f'), "Update to this version"}};
  for (const Case& c : cases) {
    a->st.Built = c.built;
    a->Draw(dst);
    EXPECT_TRUE(showsButton(dst, 614, 304, 250, 42, c.label, false, true)) << c.label;
  }
  click(700, 320);
  EXPECT_EQ(a->scr, scrStart);
}

TEST_P(Screens, FailReasonTailAndButtons) {
  a->scr = scrFail;
  a->lines = {"old", "first   ", "", "   ", "second", ""};
  a->Draw(dst);
  // An empty reason: the panel starts at 220.
  EXPECT_EQ(at(40, 216), bg);
  EXPECT_EQ(at(40, 224), well);
  // Three tail lines, blank ones skipped, trailing spaces dropped.
  EXPECT_TRUE(inked(dst, 52, 232, 848, 246, well));
  EXPECT_TRUE(inked(dst, 52, 248.5, 848, 262.5, well));
  EXPECT_TRUE(inked(dst, 52, 265, 848, 279, well));
  EXPECT_FALSE(inked(dst, 52, 281.5, 848, 500, well));
  EXPECT_TRUE(showsButton(dst, 36, 518, 160, 40, "Back", false, true));
  EXPECT_TRUE(showsButton(dst, 208, 518, 160, 40, "Open the log", false, false));
  EXPECT_EQ(find(*a, area{208, 518, 368, 558}), nullptr);
  EXPECT_TRUE(showsButton(dst, 664, 518, 200, 40, "Try again", true, true));
  EXPECT_NE(find(*a, area{664, 518, 864, 558}), nullptr);

  // A reason of three lines moves the panel down to 160 + 72 + 8.
  a->reason = std::string(60, 'x');
  for (int i = 0; i < 40; ++i) a->reason += " word";
  ASSERT_EQ(a->wrap(a->reason, 16, 0, 828).size(), 3u);
  a->logPath = "/k/logs/x.log";
  a->Draw(dst);
  EXPECT_EQ(at(40, 238), bg);
  EXPECT_EQ(at(40, 244), well);
  EXPECT_NE(find(*a, area{208, 518, 368, 558}), nullptr);

  // Only the last 12 non-blank lines.
  a->reason.clear();
  a->lines.clear();
  for (int i = 0; i < 30; ++i) a->lines.push_back("line " + std::to_string(i));
  a->Draw(dst);
  EXPECT_TRUE(inked(dst, 52, 232 + 16.5 * 11, 848, 232 + 16.5 * 11 + 14, well));
  EXPECT_FALSE(inked(dst, 52, 232 + 16.5 * 12, 848, 500, well));

  click(100, 530);
  EXPECT_EQ(a->scr, scrStart);
}

INSTANTIATE_TEST_SUITE_P(Scales, Screens, ::testing::Values(1.0, 1.5));

} // namespace
} // namespace kestro

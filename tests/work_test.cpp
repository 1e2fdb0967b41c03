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
    double percent;  // of the current step, -1 for none
    double fill;     // logical width of the filled part
  };
  const Case cases[] = {{0, 0, -1, 16.56}, {1, 10, -1, 16.56}, {6, 10, -1, 414}, {11, 10, -1, 828},
                        {6, 10, 50, 455.4}, {0, 0, 30, 248.4},   {1, 10, 1, 16.56}};
  for (const Case& c : cases) {
    a->step = c.step;
    a->steps = c.steps;
    a->percent = c.percent;
    // The highlight at the left end of the fill.
    a->frame = 0;
    a->Draw(dst);
    std::string what = std::to_string(c.step) + "/" + std::to_string(c.steps) + " " + std::to_string(c.percent) + "%";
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
  a->percent = -1;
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

// One drawn text of a screen: what it says, where, how big, in which face
// and colour, and over which fill.
struct drawnText {
  std::string s;
  double x, y, size;
  int kind;
  color c;
  color under = bg;
};

TEST_P(Screens, TextsOfEachScreen) {
  a->step = 2;
  a->steps = 6;
  a->stepText = "Compiling";
  a->start = std::chrono::steady_clock::now() - std::chrono::seconds(754);
  a->lines = {"first", "second", ""};
  a->details = true;
  a->reason = "No compiler.";
  a->logPath = "x";
  struct Case {
    screen scr;
    std::vector<drawnText> texts;
  };
  const Case cases[] = {
      {scrWork,
       {{"Building your kestro", 36, 120, 24, 1, ink},
        {"Step 2 of 6:  Compiling", 36, 162, 16, 0, ink},
        {"12m34s so far. The first build is long; you can leave it running.", 36, 222, 14, 0, dim},
        {"first", 52, 268, 12, 2, dim, well},
        {"second", 52, 284.5, 12, 2, dim, well}}},
      {scrDone,
       {{"Ready to play", 36, 120, 24, 1, ink},
        {"Built in /home/player/kestro/skyward-relay", 36, 156, 14, 0, dim},
        {"In the game: F11 is fullscreen, F12 changes the scaling.", 36, 506, 14, 0, dim}}},
      {scrFail,
       {{"The build stopped", 36, 120, 24, 1, bad},
        {"No compiler.", 36, 160, 16, 0, ink},
        {"first", 52, 232, 12, 2, dim, well},
        {"second", 52, 248.5, 12, 2, dim, well}}},
  };
  for (const Case& c : cases) {
    a->scr = c.scr;
    a->Draw(dst);
    for (const drawnText& t : c.texts)
      EXPECT_TRUE(showsText(dst, t.s, t.x, t.y, t.size, t.kind, t.c, t.under)) << c.scr << ": " << t.s;
  }
  // Without steps the step line is the step's text alone.
  a->scr = scrWork;
  a->steps = 0;
  a->Draw(dst);
  EXPECT_TRUE(showsText(dst, "Compiling", 36, 162, 16, 0, ink));
}

TEST_P(Screens, FailLongWordsBlankLinesAndTheTailsBottom) {
  a->scr = scrFail;
  // A path wider than the line is broken where it overflows.
  std::string path = "/home/player/";
  for (int i = 0; i < 12; ++i) path += "very-long-folder-name-" + std::to_string(i) + "/";
  a->reason = "Could not unpack " + path + " here.";
  a->Draw(dst);
  std::vector<std::string> shown = {"Could not unpack"};
  std::string rest = path;
  while (a->width(rest, 16, 0) > 828) {
    std::size_t n = rest.size();
    while (a->width(rest.substr(0, n), 16, 0) > 828) --n;
    shown.push_back(rest.substr(0, n));
    rest.erase(0, n);
  }
  shown.push_back(rest);
  shown.push_back("here.");
  for (std::size_t i = 0; i < shown.size(); ++i)
    EXPECT_TRUE(showsText(dst, shown[i], 36, 160 + 24.0 * static_cast<double>(i), 16, 0, ink)) << shown[i];
  EXPECT_FALSE(inked(dst, 864, 150, 900, 500, bg));

  // Lines of Unicode white space only are blank: no-break, ideographic, em spaces.
  a->reason.clear();
  a->lines = {"real", "\u00a0\u3000", "\u2003 \u00a0", ""};
  a->Draw(dst);
  EXPECT_TRUE(showsText(dst, "real", 52, 232, 12, 2, dim, well));
  EXPECT_FALSE(inked(dst, 52, 248.5, 848, 500, well));

  // A reason of 12 lines puts the panel at 456: tail lines at 468 and 484.5
  // are drawn, the newer ones from 501 on are not.
  a->reason.clear();
  for (int i = 0; i < 12; ++i) a->reason += "line " + std::to_string(i) + "\n";
  a->reason.pop_back();
  a->lines.clear();
  for (int i = 0; i < 12; ++i) a->lines.push_back("out " + std::to_string(i));
  a->Draw(dst);
  EXPECT_TRUE(showsText(dst, "line 11", 36, 160 + 24 * 11, 16, 0, ink));
  EXPECT_EQ(at(40, 452), bg);
  EXPECT_EQ(at(40, 460), well);
  EXPECT_TRUE(showsText(dst, "out 0", 52, 468, 12, 2, dim, well));
  EXPECT_TRUE(showsText(dst, "out 1", 52, 484.5, 12, 2, dim, well));
  EXPECT_FALSE(inked(dst, 52, 501, 848, 506, well));
}

TEST_P(Screens, EveryLauncherGetsAButtonHoldingItsLabel) {
  a->scr = scrDone;
  std::string name(80, 'W');
  a->launchers = {"/k/" + name + " (kestro).sh"};
  a->Draw(dst);
  std::string label = a->fit("Play " + name, 18, 1, 396);
  EXPECT_LE(a->width(label, 18, 1), 396);
  EXPECT_TRUE(showsButton(dst, 36, 196, 420, 58, label, true, true));
  EXPECT_FALSE(inked(dst, 456, 196, 614, 254, bg));

  for (int n : {4, 5, 6, 9, 20}) {
    a->launchers.clear();
    for (int i = 0; i < n; ++i) a->launchers.push_back("/k/Game number " + std::to_string(i) + " " + name + ".sh");
    a->Draw(dst);
    std::vector<area> play;
    for (const hit& h : a->nextHits)
      if (h.r[0] < 600) play.push_back(h.r);
    ASSERT_EQ(play.size(), static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < play.size(); ++i) {
      // Clear of the other buttons, the hint at 506 and each other.
      EXPECT_GE(play[i][1], 196) << n;
      EXPECT_LE(play[i][2], 600) << n;
      EXPECT_LE(play[i][3], 500) << n;
      EXPECT_GT(play[i][3] - play[i][1], 18) << n;
      for (std::size_t j = 0; j < i; ++j)
        EXPECT_TRUE(play[i][0] >= play[j][2] || play[j][0] >= play[i][2] || play[i][1] >= play[j][3] ||
                    play[j][1] >= play[i][3])
            << n << ": " << i << " over " << j;
    }
    if (n == 4) {
      EXPECT_EQ(play[3], (area{36, 412, 456, 470}));
    }
    // The labels stay inside their buttons and the hint is left alone.
    EXPECT_FALSE(inked(dst, 600, 360, 900, 506, bg)) << n;
    EXPECT_TRUE(showsText(dst, "In the game: F11 is fullscreen, F12 changes the scaling.", 36, 506, 14, 0, dim)) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, Screens, ::testing::Values(1.0, 1.5));

} // namespace
} // namespace kestro

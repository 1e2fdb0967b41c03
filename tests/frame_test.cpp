#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <signal.h>

#include "support/read_all.h"
#include "support/ui_fixture.h"
#include "term/term.h"

namespace kestro {
namespace {

constexpr screen noScreen = 99;  // draws the header and message line only

struct FrameTest : ::testing::Test {
  std::unique_ptr<App> a = drawingApp(1);
  surface dst = frameFor(1);
  std::vector<std::string> ran;

  void SetUp() override { a->scr = noScreen; }
  // Draws a frame holding one button at (x, y, w, h) that records name.
  void buttonAt(double x, double y, double w, double h, std::string name) {
    a->button(dst, x, y, w, h, name, false, true, [this, name] { ran.push_back(name); });
  }
};

TEST_F(FrameTest, ClickEdgesMinInclusiveMaxExclusive) {
  struct Case {
    int x, y;
    bool hits;
  } cases[] = {
      {100, 50, true}, {179, 79, true}, {180, 60, false}, {120, 80, false}, {99, 60, false}, {120, 49, false},
  };
  for (const auto& c : cases) {
    ran.clear();
    a->nextHits.clear();
    buttonAt(100, 50, 80, 30, "b");
    ASSERT_TRUE(a->Update());  // the drawn areas become the ones tested
    ASSERT_TRUE(clickAt(*a, c.x, c.y));
    EXPECT_EQ(ran.size(), c.hits ? 1u : 0u) << c.x << "," << c.y;
  }
}

TEST_F(FrameTest, ClickIsTestedInLogicalUnits) {
  a = drawingApp(1.5);
  dst = frameFor(1.5);
  a->Layout(900, 580);
  buttonAt(666, 50, 1, 1, "one unit");
  a->Update();
  clickAt(*a, 999, 75);
  EXPECT_EQ(ran, std::vector<std::string>{"one unit"});
}

TEST_F(FrameTest, LayoutScalesTheCanvas) {
  a->in.scale = 1.5;
  EXPECT_EQ(a->Layout(900, 580), (std::pair{1350, 870}));
  EXPECT_DOUBLE_EQ(a->k, 1.5);
  a->in.scale = 1.25;
  EXPECT_EQ(a->Layout(900, 580), (std::pair{1125, 725}));
}

TEST_F(FrameTest, PressBeforeAnyDrawDoesNothing) {
  clickAt(*a, 120, 60);
  buttonAt(100, 50, 80, 30, "b");  // drawn after the press was tested
  EXPECT_TRUE(ran.empty());
}

TEST_F(FrameTest, HeldButtonRunsOncePerPress) {
  buttonAt(100, 50, 80, 30, "b");
  a->in.x = a->in.downX = 120;
  a->in.y = a->in.downY = 60;
  for (int held : {1, 2, 3, 0, 1, 2}) {
    a->in.down = held > 0;
    a->in.held = held;
    a->Update();
  }
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(FrameTest, LaterRunsInOrderBeforeTheClick) {
  buttonAt(100, 50, 80, 30, "click");
  {
    std::lock_guard lk(a->mu);
    a->later.push_back([this] {
      ran.push_back("first");
      // Appended while the list runs: waits for the next update.
      std::lock_guard lk2(a->mu);
      a->later.push_back([this] { ran.push_back("next update"); });
    });
    a->later.push_back([this] { ran.push_back("second"); });
  }
  clickAt(*a, 120, 60);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "click"}));
  a->Update();
  EXPECT_EQ(ran.back(), "next update");
}

// Only an update in which nothing could have changed the frame lets the
// window skip drawing it; the one after a background result is still again.
TEST_F(FrameTest, StillOnlyWhenNothingHappened) {
  struct Case {
    const char* name;
    std::function<void(App&)> happen;
    bool still;
  } cases[] = {
      {"nothing", [](App&) {}, true},
      {"an action handed over", [](App& x) { x.later.push_back([] {}); }, false},
      {"the update check's result", [](App& x) { x.newTag = "v9.9.9"; }, false},
      {"the button down", [](App& x) { x.in.down = true; x.in.held = 1; }, false},
      {"the work screen's stripe", [](App& x) { x.scr = scrWork; }, false},
  };
  for (const auto& c : cases) {
    a = drawingApp(1);
    a->scr = noScreen;
    ASSERT_TRUE(a->Update());
    {
      std::lock_guard lk(a->mu);
      c.happen(*a);
    }
    ASSERT_TRUE(a->Update());
    EXPECT_EQ(a->still, c.still) << c.name;
    a->in.down = false;
    a->in.held = 0;
    a->scr = noScreen;
    ASSERT_TRUE(a->Update());
    EXPECT_TRUE(a->still) << c.name << ", one update later";
  }
}

TEST_F(FrameTest, OverlappingAreasFirstDrawnWins) {
  buttonAt(100, 50, 80, 30, "under");
  buttonAt(90, 40, 80, 30, "over");
  a->Update();
  clickAt(*a, 120, 60);
  EXPECT_EQ(ran, std::vector<std::string>{"under"});
}

TEST_F(FrameTest, PointerFollowsHoverFromTheNextUpdate) {
  a->in.x = 120;
  a->in.y = 60;
  a->button(dst, 100, 50, 80, 30, "off", true, false, [] {});
  a->Update();
  EXPECT_FALSE(a->hand);
  buttonAt(100, 50, 80, 30, "on");
  EXPECT_FALSE(a->hand);
  a->Update();
  EXPECT_TRUE(a->hand);
  a->Draw(dst);  // nothing under the cursor any more
  a->Update();
  EXPECT_FALSE(a->hand);
}

TEST_F(FrameTest, CloseAndQuittingStop) {
  a->in.close = true;
  EXPECT_FALSE(a->Update());
  auto b = drawingApp(1);
  b->quitting = true;
  EXPECT_FALSE(b->Update());
  EXPECT_EQ(b->frame, 1);
}

TEST_F(FrameTest, CloseStopsTheRunningSetup) {
  auto setup = term::Start("", "sleep", {"30"});
  ASSERT_TRUE(setup) << setup.error().text();
  {
    std::lock_guard lk(a->mu);
    a->pid = setup->Pid;
  }
  a->in.close = true;
  EXPECT_FALSE(a->Update());
  // Ended by the stop, not after its 30 seconds.
  testing::readAll(*setup);
  EXPECT_EQ(setup->Wait(), 128 + SIGKILL);
}

TEST_F(FrameTest, HeaderColoursAndTitle) {
  a->accent = rgb(0x2f8fd8);
  a->Draw(dst);
  EXPECT_EQ(dst.pixel(5, 5), rgb(0x0b0e14));
  EXPECT_EQ(dst.pixel(450, 91), rgb(0x0b0e14));
  EXPECT_EQ(dst.pixel(450, 92), rgb(0x2f8fd8));
  EXPECT_EQ(dst.pixel(450, 95), rgb(0x2f8fd8));
  EXPECT_EQ(dst.pixel(450, 300), bg);
  // An empty title reads "tarnquill kestros".
  auto named = drawingApp(1);
  named->scr = noScreen;
  named->accent = a->accent;
  named->m.Title = "tarnquill kestros";
  auto other = frameFor(1);
  named->Draw(other);
  for (int y = 0; y < 96; y += 1)
    for (int x = 0; x < 900; x += 3) ASSERT_EQ(dst.pixel(x, y), other.pixel(x, y)) << x << "," << y;
}

TEST_F(FrameTest, VersionEndsAtTheRightMargin) {
  a->Draw(dst);
  int right = -1;
  for (int y = 26; y < 44; ++y)
    for (int x = 700; x < 900; ++x)
      if (dst.pixel(x, y) != rgb(0x0b0e14)) right = std::max(right, x);
  EXPECT_LE(right, 864);
  EXPECT_GE(right, 858);
}

TEST_F(FrameTest, HeaderButtons) {
  using area = std::array<std::int64_t, 4>;
  auto has = [this](area r) {
    return std::ranges::any_of(a->nextHits, [&](const hit& h) { return h.r == r; });
  };
  {
    std::lock_guard lk(a->mu);
    a->newTag = "v9.9.9";
    a->newURL = "https://example.invalid/release";
  }
  a->Draw(dst);
  ASSERT_EQ(a->nextHits.size(), 1u);
  auto w = static_cast<std::int64_t>(864 - (a->width("v9.9.9 is out: download", 15, 0) + 32));
  EXPECT_EQ(a->nextHits[0].r, (area{w, 50, 864, 80}));

  a->newTag.clear();
  a->games.emplace();
  struct Case {
    screen s;
    bool shown;
  } cases[] = {{scrStart, true}, {scrChoose, true}, {scrDone, true}, {scrFail, true}, {scrPick, false}, {scrWork, false}};
  for (const auto& c : cases) {
    a->scr = c.s;
    a->Draw(dst);
    EXPECT_EQ(has(area{734, 50, 864, 80}), c.shown) << c.s;
  }
}

// The bytes of two images of the same size are the same.
bool samePixels(const surface& x, const surface& y) {
  cairo_surface_flush(x.img);
  cairo_surface_flush(y.img);
  std::size_t n = static_cast<std::size_t>(cairo_image_surface_get_stride(x.img)) * x.height();
  return x.width() == y.width() && x.height() == y.height() &&
         std::memcmp(cairo_image_surface_get_data(x.img), cairo_image_surface_get_data(y.img), n) == 0;
}

// The window draws a frame as a recording and turns only what changed into
// pixels: the result must be the frame drawn straight into an image.
TEST_F(FrameTest, PartialRedrawGivesTheSamePixels) {
  for (double k : {1.0, 2.0}) {
    a = drawingApp(k);
    a->scr = scrStart;
    a->m.Game.Name = "Some Game";
    a->m.Game.Files = {"GAME.EXE"};
    a->st.Root = "/home/player/kestro";
    auto direct = [&] {
      surface img = frameFor(k);
      a->Draw(img);
      return img;
    };
    auto record = [&] {
      auto rec = surface::recording(static_cast<int>(900 * k), static_cast<int>(580 * k), k);
      EXPECT_TRUE(rec.has_value());
      a->Draw(*rec);
      return std::move(*rec);
    };
    surface shown = frameFor(k);
    surface first = record();
    shown.replay(*first.log, {0, 0, shown.width(), shown.height()});
    EXPECT_TRUE(samePixels(shown, direct())) << k;

    // Nothing changed: nothing to redraw.
    surface same = record();
    EXPECT_FALSE(changed(*first.log, *same.log).has_value()) << k;

    // A message and the cursor over "Change…": only their part is redrawn.
    a->msg = "That folder has no GAME.EXE.";
    a->in.x = static_cast<int>(700 * k);
    a->in.y = static_cast<int>(300 * k);
    surface second = record();
    auto box = changed(*first.log, *second.log);
    ASSERT_TRUE(box.has_value());
    // From the button (at y 288) down: the header and the first card are kept.
    EXPECT_GE((*box)[1], static_cast<int>(280 * k)) << k;
    shown.replay(*second.log, *box);
    EXPECT_TRUE(samePixels(shown, direct())) << k;
  }
}

// Every screen, recorded and drawn again from its log, gives the pixels it
// draws straight into an image: no drawing escapes the log.
TEST_F(FrameTest, EveryScreenReplaysExactly) {
  for (screen scr : {scrStart, scrWork, scrDone, scrFail, scrChoose, scrPick}) {
    a = drawingApp(1);
    a->scr = scr;
    a->m.Title = "Some Game";
    a->m.Choices = {{"a", "Renderer", "Fast"}, {"b", "Sound", ""}};
    a->st.Picked = std::vector<std::string>{"a"};
    a->st.Root = "/home/player/kestro";
    a->games = std::vector<entry>{{"o/one", "One", "DOS"}, {"o/two", "Two", "Win"}};
    a->isBuilt = {true, false};
    a->launchers = {"/home/player/kestro/x/Play One.sh"};
    a->reason = "it stopped.";
    a->lines = {"[1/2] one", "two"};
    a->steps = 2;
    a->step = 1;
    a->details = true;
    a->msg = "A message";
    // Half a second from the next whole second, so both draws show the same time.
    a->start = std::chrono::steady_clock::now() - std::chrono::milliseconds(5500);
    surface img = frameFor(1);
    a->Draw(img);
    auto rec = surface::recording(900, 580, 1);
    ASSERT_TRUE(rec.has_value());
    a->Draw(*rec);
    EXPECT_FALSE(rec->log->unknown) << scr;
    surface shown = frameFor(1);
    shown.replay(*rec->log, {0, 0, 900, 580});
    EXPECT_TRUE(samePixels(shown, img)) << scr;
  }
}

TEST_F(FrameTest, MessageLineInWarn) {
  a->msg = "Could not start it: no such file";
  a->Draw(dst);
  int warnPixels = 0;
  for (int y = 548; y < 570; ++y)
    for (int x = 36; x < 400; ++x) warnPixels += dst.pixel(x, y) == warn;
  EXPECT_GT(warnPixels, 20);
  for (int x = 0; x < 36; ++x) EXPECT_EQ(dst.pixel(x, 556), bg);
}

} // namespace
} // namespace kestro

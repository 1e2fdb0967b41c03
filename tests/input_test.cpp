// The keyboard and a game controller through the real window on a virtual X
// display: keys typed by xdotool as a user's, a controller made with SDL's
// virtual joystick and a mapping of its own, plugged in and out while a
// screen shows, driving a whole build from the start screen to Play.
#include <gtest/gtest.h>
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "support/builds.h"
#include "support/pad.h"
#include "support/server.h"
#include "support/ui_fixture.h"
#include "support/xdisplay.h"
#include "ui/window.h"

namespace kestro {
namespace {

using testing::readFile;
using testing::virtualPad;
using testing::xdotool;

struct InputTest : testing::XDisplayTest {
  void SetUp() override {
    XDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!testing::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    env.set("KESTRO_SCALE", "1");
  }
};

// Hands f to the frame loop, as a background task would.
void handOver(App& a, std::function<void()> f) {
  std::lock_guard lk(a.mu);
  a.handOver(std::move(f));
}

// The window this process shows: SDL numbers windows from 1 and these tests
// make one at a time, so it is the newest.
SDL_Window* shownWindow() {
  SDL_Window* w = nullptr;
  for (Uint32 id = 1; id < 256; ++id)
    if (SDL_Window* found = SDL_GetWindowFromID(id)) w = found;
  return w;
}

// The colour on screen at window pixel (x, y): what the window was given.
color onScreen(int x, int y) {
  SDL_Surface* s = SDL_GetWindowSurface(shownWindow());
  if (!s || x >= s->w || y >= s->h) return {};
  Uint32 v = 0;
  SDL_LockSurface(s);
  std::memcpy(&v, static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * 4, 4);
  SDL_UnlockSurface(s);
  Uint8 r, g, b;
  SDL_GetRGB(v, s->format, &r, &g, &b);
  return color{r, g, b, 255};
}

// Runs the window with a script: a step runs on the frame loop, once an
// update, until it says it is done; the next starts in the next update, after
// the keys this one brought were taken. Steps never block the loop. It ends
// after the last step, or after 60 seconds; the number of steps done. A loop
// still running 30 seconds after that is stuck: which step it was at is
// written out, and the test ends there rather than wait for ctest to kill it
// in silence.
std::size_t runScript(App& a, std::vector<std::function<bool()>> steps) {
  using namespace std::chrono_literals;
  std::atomic<std::size_t> at = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  std::function<void()> next = [&] {
    if (steps[at]()) ++at;
    if (at == steps.size() || std::chrono::steady_clock::now() > until) {
      a.quitting = true;
      return;
    }
    handOver(a, next);
  };
  handOver(a, next);
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::thread watch([&] {
    std::unique_lock lk(mu);
    if (cv.wait_until(lk, until + 30s, [&] { return ended; })) return;
    std::fprintf(stderr, "The frame loop is stuck at step %zu of %zu.\n", at.load(), steps.size());
    std::abort();
  });
  EXPECT_TRUE(runWindow(a).has_value());
  {
    std::lock_guard lk(mu);
    ended = true;
  }
  cv.notify_one();
  watch.join();
  if (at < steps.size()) ADD_FAILURE() << "The script stopped at step " << at << " of " << steps.size() << ".";
  return at;
}

// A step that waits n updates.
std::function<bool()> updates(const App& a, int n) {
  return [&a, n, until = std::int64_t{-1}]() mutable {
    if (until < 0) until = a.frame + n;
    return a.frame >= until;
  };
}

// Gives the window the keyboard, as a window manager does when it is
// clicked; true once SDL has taken the focus in too, since until then it
// holds back the controller's events.
bool focused() {
  if (SDL_Window* w = shownWindow(); w && (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0) return true;
  std::string id = testing::xWindowOf(getpid());
  if (!id.empty()) xdotool({"windowfocus", "--sync", id});
  return false;
}

// The ring shows after Tab, around the focused choice row, and goes with a
// click, which focuses and ticks the row clicked.
TEST_F(InputTest, RingAfterTabNotAfterAClick) {
  auto a = drawingApp(1);
  a->m.Choices = {{"a", "A", ""}, {"b", "B", ""}};
  a->st.Picked = std::vector<std::string>{"a"};
  a->scr = scrChoose;
  // The first row at (36, 180), 266 by 56: its ring's left edge at x 32-33.
  color before{}, afterTab{}, afterClick{};
  std::size_t done = runScript(*a, {
      [&] { return a->frame > 3 && focused(); },
      [&] {
        before = onScreen(33, 208);
        return xdotool({"key", "Tab"}) == 0;  // from Build round to the first row
      },
      [&] { return (afterTab = onScreen(33, 208)) == ink; },
      [&] { return xdotool({"mousemove", "--window", testing::xWindowOf(getpid()), "400", "200", "click", "1"}) == 0; },
      [&] {
        // Neither around the row that had the focus nor around the one clicked.
        afterClick = onScreen(33, 208);
        return a->st.Picked->size() == 2 && afterClick != ink && onScreen(310, 208) != ink;
      },
  });
  EXPECT_EQ(done, 5u);
  EXPECT_NE(before, ink);
  EXPECT_EQ(afterTab, ink);
  EXPECT_NE(afterClick, ink);
}

// Esc on the work screen does what Cancel does: back to the start screen,
// saying the build stopped.
TEST_F(InputTest, EscOnTheWorkScreenCancels) {
  auto a = drawingApp(1);
  a->scr = scrWork;
  a->lines = {""};
  std::size_t done = runScript(*a, {
      [&] { return a->frame > 3 && focused(); },
      [&] { return xdotool({"key", "Escape"}) == 0; },
      [&] { return a->scr == scrStart; },
  });
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(a->msg, "Stopped. Build again to carry on: finished steps are kept.");
}

// A controller plugged in before the window opens works from the start: B
// is Esc, Back on the choice screen.
TEST_F(InputTest, AControllerPluggedInBeforeStart) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0);
  virtualPad pad;
  pad.plug();
  auto a = drawingApp(1);
  a->m.Choices = {{"a", "A", ""}};
  a->scr = scrChoose;
  std::size_t done = runScript(*a, {
      [&] { return a->frame > 3 && focused(); },
      pad.press(2),
      [&] { return a->scr == scrStart; },
  });
  pad.unplug();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  EXPECT_EQ(done, 3u);
}

// A stick held one way sends no further events, yet the focus goes on
// moving down the picker's grid: with a controller plugged in, the loop
// keeps its rate though nothing else happens.
TEST_F(InputTest, AHeldStickRepeatsWithNoFurtherEvents) {
  using namespace std::chrono_literals;
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0);
  virtualPad pad;
  pad.plug();
  auto a = drawingApp(1);
  a->games.emplace();
  for (int i = 0; i < 90; ++i) a->games->push_back({"o/g" + std::to_string(i), "Game " + std::to_string(i), "Any"});
  a->isBuilt.assign(90, false);
  a->scr = scrPick;
  std::optional<std::array<std::int64_t, 4>> from, to;
  std::int64_t rowFrom = 0, rowTo = 0;
  std::thread task;
  std::function<void()> hold = [&] {
    if (a->frame <= 3 || !focused() || !a->focus) return handOver(*a, hold);
    from = a->focus;
    rowFrom = a->pickRow;
    SDL_JoystickSetVirtualAxis(pad.j, 1, 30000);  // down, and held there
    task = std::thread([&] {
      std::this_thread::sleep_for(1500ms);
      handOver(*a, [&] {
        to = a->focus;
        rowTo = a->pickRow;
        SDL_JoystickSetVirtualAxis(pad.j, 1, 0);
        a->quitting = true;
      });
    });
  };
  handOver(*a, hold);
  EXPECT_TRUE(runWindow(*a).has_value());
  if (task.joinable()) task.join();
  pad.unplug();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  ASSERT_TRUE(from && to);
  // The grid's rows are 38 apart; past its last row shown, the grid scrolls.
  std::int64_t rows = rowTo - rowFrom + ((*to)[1] - (*from)[1]) / 38;
  // About 45 updates: a row at once, after 12 updates, then every 4.
  EXPECT_GE(rows, 6);
  EXPECT_EQ((*to)[0], (*from)[0]);
}

// The demo's kestro built and played with a controller alone: plugged in on
// the start screen, Start builds; on the done screen it is pulled out and
// plugged in again, the stick goes to the shortcuts button and back, and A
// plays.
TEST_F(InputTest, AControllerBuildsAndPlays) {
  scratchDir dir;
  env.set("HOME", dir / "home");
  env.set("XDG_CONFIG_HOME", dir / "config");
  env.set("TMPDIR", dir / "tmp");
  env.set("DEMO_STEP_SECONDS", "0");
  dir.dir("tmp");
  testsupport::loopback srv;
  demo::service svc;
  demo::sample(svc, KESTRO_DEMO_DIR);
  svc.mount(*srv.srv, "http://127.0.0.1");
  srv.start();
  auto m = testing::sampleManifest();
  ASSERT_TRUE(m.has_value());
  auto a = drawingApp(1);
  a->lines = {""};
  a->web = srv.url();
  a->load(*m);
  a->st.Game = testing::sampleGame(dir, "my game");
  a->st.Root = dir / "root";
  const std::string played = dir / "root/skyward-relay/played.txt";

  virtualPad pad;
  std::optional<std::array<std::int64_t, 4>> onShortcuts;
  std::size_t done = runScript(*a, {
      [&] { return a->frame > 3 && focused(); },
      [&] {
        pad.plug();
        return true;
      },
      pad.hat(SDL_HAT_UP),  // to "Change…": Start presses the main button wherever the focus is
      pad.press(7),
      [&] { return a->scr == scrDone; },
      [&] {
        pad.unplug();
        return true;
      },
      updates(*a, 3),
      [&] {
        pad.plug();
        return true;
      },
      pad.stick(30000),
      [&] {
        onShortcuts = a->focus;
        return true;
      },
      pad.stick(-30000),
      pad.press(3),
      [&] { return std::filesystem::exists(played); },
  });
  EXPECT_EQ(done, 13u) << testing::outputOf(*a);
  EXPECT_EQ(a->scr, scrDone);
  EXPECT_EQ(onShortcuts, (std::array<std::int64_t, 4>{614, 196, 864, 238}));
  EXPECT_EQ(readFile(played), "Skyward Relay started from " + a->st.Game + "\n");
  a->stopBuild();
}

} // namespace
} // namespace kestro

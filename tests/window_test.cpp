#include <gtest/gtest.h>
#include <SDL.h>

#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "settings.h"
#include "ui/window.h"
#include "support/env.h"
#include "support/run.h"
#include "support/ui_fixture.h"
#include "support/wayland.h"
#include "support/xdisplay.h"

namespace kestro {
namespace {

// The window runs headless in the test process: SDL's offscreen driver.
struct WindowTest : ::testing::Test {
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("KESTRO_SCALE", "1.5", 1);
  }
  void TearDown() override { unsetenv("KESTRO_SCALE"); }
};

// Hands f to the frame loop, as a background task would.
void handOver(App& a, std::function<void()> f) {
  std::lock_guard lk(a.mu);
  a.handOver(std::move(f));
}

TEST_F(WindowTest, CloseRequestReachesUpdateAndEndsTheLoop) {
  auto a = drawingApp(1);
  a->m.Title = "Skyward Relay";
  // Ask to close once a few frames have been drawn.
  std::function<void()> step = [&] {
    if (a->frame < 5) return handOver(*a, step);
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
  };
  handOver(*a, step);
  a->title = "Skyward Relay \u2014 kestro installer v0.1.0";
  auto done = runWindow(*a);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(a->frame, 6);  // the update that saw the close counts too
  EXPECT_DOUBLE_EQ(a->k, 1.5);
  // The start screen was drawn: its buttons are the click areas in use.
  EXPECT_FALSE(a->hits.empty());
}

TEST_F(WindowTest, QuittingEndsTheLoop) {
  auto a = drawingApp(1);
  handOver(*a, [&] { a->quitting = true; });
  auto done = runWindow(*a);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(a->frame, 2);
}

// Work the first look does not need (the update check) starts once, when the
// first frame is on screen, not before it and not again.
TEST_F(WindowTest, AfterTheFirstFrameRunsOnce) {
  auto a = drawingApp(1);
  std::function<void()> step = [&] {
    if (a->frame < 5) return handOver(*a, step);
    a->quitting = true;
  };
  handOver(*a, step);
  std::vector<int> ranAt;  // the frame count at each call
  auto done = runWindow(*a, [&] { ranAt.push_back(a->frame); });
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(ranAt, std::vector<int>{1});
}

// The window this process shows: SDL numbers windows from 1 and this test
// makes one at a time, so it is the newest.
SDL_Window* shownWindow() {
  SDL_Window* w = nullptr;
  for (Uint32 id = 1; id < 256; ++id)
    if (SDL_Window* found = SDL_GetWindowFromID(id)) w = found;
  return w;
}

TEST_F(WindowTest, PressIsTestedWhereTheButtonWentDown) {
  auto a = drawingApp(1);
  a->scr = 99;  // the header only: its "All games" button spans (734, 50) to (864, 80)
  a->games.emplace();
  std::function<void()> step = [&] {
    if (a->frame == 3) {
      // A press on the button and a move away, both before the next update.
      SDL_Event e{};
      e.type = SDL_MOUSEBUTTONDOWN;
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = SDL_PRESSED;
      e.button.x = static_cast<Sint32>(800 * 1.5);
      e.button.y = static_cast<Sint32>(60 * 1.5);
      SDL_PushEvent(&e);
      SDL_Event m{};
      m.type = SDL_MOUSEMOTION;
      m.motion.x = 5;
      m.motion.y = 5;
      SDL_PushEvent(&m);
    }
    if (a->frame >= 6) {
      a->quitting = true;
      return;
    }
    handOver(*a, step);
  };
  handOver(*a, step);
  ASSERT_TRUE(runWindow(*a).has_value());
  EXPECT_EQ(a->scr, scrPick);
  EXPECT_EQ(a->in.x, 5);
}

// A notch of the wheel towards the user scrolls the picker's grid down.
TEST_F(WindowTest, WheelScrollsThePicker) {
  auto a = drawingApp(1);
  a->games.emplace();
  for (int i = 0; i < 60; ++i) a->games->push_back({"o/g" + std::to_string(i), "Game", "Any"});
  a->isBuilt.assign(60, false);
  a->scr = scrPick;
  std::function<void()> step = [&] {
    if (a->frame == 3) {
      SDL_Event e{};
      e.type = SDL_MOUSEWHEEL;
      e.wheel.y = -1;
      e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
      SDL_PushEvent(&e);
    }
    if (a->frame >= 6) {
      a->quitting = true;
      return;
    }
    handOver(*a, step);
  };
  handOver(*a, step);
  ASSERT_TRUE(runWindow(*a).has_value());
  EXPECT_EQ(a->pickRow, 3);
}

// The display's scale changes under the window (on Windows the system
// resizes the window to the new scale first): the window takes the new scale
// and a size to match it.
TEST_F(WindowTest, FollowsAScaleChangeOnTheSameDisplay) {
  auto a = drawingApp(1);
  int w = 0, h = 0;
  std::function<void()> step = [&] {
    if (a->frame == 3) {
      setenv("KESTRO_SCALE", "2", 1);
      SDL_Event e{};
      e.type = SDL_WINDOWEVENT;
      e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
      e.window.windowID = SDL_GetWindowID(shownWindow());
      SDL_PushEvent(&e);
    }
    if (a->frame >= 6) {
      SDL_GetWindowSize(shownWindow(), &w, &h);
      a->quitting = true;
      return;
    }
    handOver(*a, step);
  };
  handOver(*a, step);
  ASSERT_TRUE(runWindow(*a).has_value());
  EXPECT_DOUBLE_EQ(a->k, 2);
  EXPECT_EQ(w, 900 * 2);  // the window's 900 x 580 units
  EXPECT_EQ(h, 580 * 2);
}

TEST(Taskbar, ShowsTheBuildsSteps) {
  struct Case {
    int scr;
    std::int64_t step, steps;
    taskbarState state;
    int thousandths;
  } cases[] = {
      {scrWork, 0, 0, taskbarState::running, 0},     // before the first step line
      {scrWork, 1, 6, taskbarState::running, 0},     // the first step under way
      {scrWork, 3, 6, taskbarState::running, 333},
      {scrWork, 9, 6, taskbarState::running, 1000},  // a setup that miscounts
      {scrFail, 3, 6, taskbarState::failed, 1000},
      {scrDone, 6, 6, taskbarState::none, 0},
      {scrStart, 0, 0, taskbarState::none, 0},
  };
  for (const Case& c : cases) {
    App a;
    a.scr = c.scr;
    a.step = c.step;
    a.steps = c.steps;
    const auto [state, thousandths] = taskbarFor(a);
    EXPECT_EQ(state, c.state) << c.scr << " " << c.step << "/" << c.steps;
    EXPECT_EQ(thousandths, c.thousandths) << c.scr << " " << c.step << "/" << c.steps;
  }
}

TEST_F(WindowTest, TitleFollowsTheRecord) {
  auto a = drawingApp(1);
  a->title = "Kestro launcher v0.1.0";
  std::string first, later;
  handOver(*a, [&] {
    first = SDL_GetWindowTitle(shownWindow());
    a->title = "Good Game \u2014 kestro launcher v0.1.0";
    handOver(*a, [&] {
      later = SDL_GetWindowTitle(shownWindow());
      a->quitting = true;
    });
  });
  ASSERT_TRUE(runWindow(*a).has_value());
  EXPECT_EQ(first, "Kestro launcher v0.1.0");
  EXPECT_EQ(later, "Good Game \u2014 kestro launcher v0.1.0");
}

// With nothing moving on screen the loop sleeps: it makes no update while
// nothing happens, and a background task's hand-over wakes it at once, with
// no input event to bring it.
void sleepsUntilHandedOver() {
  using namespace std::chrono_literals;
  using clock = std::chrono::steady_clock;
  auto a = drawingApp(1);
  std::int64_t first = -1, second = -1;
  clock::time_point handed, ran;
  std::thread task;
  // Hands f over after a while: long enough for the loop to fall asleep.
  auto after = [&](std::chrono::milliseconds d, std::function<void()> f) {
    if (task.joinable()) task.join();
    task = std::thread([&a, &handed, d, f = std::move(f)] {
      std::this_thread::sleep_for(d);
      std::lock_guard lk(a->mu);
      handed = clock::now();
      a->handOver(f);
    });
  };
  handOver(*a, [&] {
    first = a->frame;
    after(400ms, [&] {
      second = a->frame;
      after(100ms, [&] {
        ran = clock::now();
        a->quitting = true;
      });
    });
  });
  ASSERT_TRUE(runWindow(*a).has_value());
  task.join();
  // An update to draw the first frame, one that finds nothing new, and the
  // one that runs the hand-over; at its rate the loop would make 12.
  EXPECT_LE(second - first, 3);
  // Unwoken, it would find the hand-over only at its next look, 2 s on.
  EXPECT_LT(ran - handed, 200ms);
}

TEST_F(WindowTest, SleepsUntilHandedOver) { sleepsUntilHandedOver(); }

using testing::XDisplayTest;

TEST_F(XDisplayTest, SleepsUntilHandedOver) { sleepsUntilHandedOver(); }

// The pointer is set from the first update on, not left as the system's.
TEST_F(XDisplayTest, PointerIsSetFromTheStart) {
  auto a = drawingApp(1);
  a->scr = 99;
  bool arrowSet = false;
  handOver(*a, [&] {
    handOver(*a, [&] {
      arrowSet = SDL_GetCursor() != nullptr && SDL_GetCursor() != SDL_GetDefaultCursor();
      a->quitting = true;
    });
  });
  ASSERT_TRUE(runWindow(*a).has_value());
  EXPECT_TRUE(arrowSet);
}

// The top-level window whose class is cls, by its id; empty while there is none.
std::string windowOf(const std::string& cls) {
  std::string tree = testing::runProgram("/usr/bin/xwininfo", {"-root", "-children"}).out;
  std::smatch m;
  if (!std::regex_search(tree, m, std::regex("(0x[0-9a-f]+) .*: \\(\"" + cls + "\" \"[^\"]*\"\\)"))) return {};
  return m[1];
}

// A property of window id as X clients read it: its type and its bytes.
struct xProperty {
  std::string type, bytes;
};
std::optional<xProperty> property(const std::string& id, const std::string& name) {
  std::string typed = testing::runProgram("/usr/bin/xprop", {"-id", id, name}).out;
  std::smatch m;
  if (!std::regex_search(typed, m, std::regex("^" + name + "\\(([A-Za-z0-9_-]+)\\) = "))) return std::nullopt;
  // Its bytes as hexadecimal numbers, whatever the locale.
  std::string hex = testing::runProgram("/usr/bin/xprop", {"-id", id, "-notype", "-f", name, "8x", name}).out;
  std::string bytes;
  const std::regex byte("0x([0-9a-f]{1,2})");
  for (std::sregex_iterator it(hex.begin(), hex.end(), byte), end; it != end; ++it)
    bytes += static_cast<char>(std::stoi((*it)[1], nullptr, 16));
  return xProperty{m[1], bytes};
}

// The UTF-8 title the window manager reads, _NET_WM_NAME, of the top-level
// window whose class is cls; nothing while there is none.
std::optional<std::string> netTitle(const std::string& cls) {
  std::string id = windowOf(cls);
  if (id.empty()) return std::nullopt;
  auto p = property(id, "_NET_WM_NAME");
  if (!p || p->type != "UTF8_STRING") return std::nullopt;
  return p->bytes;
}

// WM_NAME, which older clients read, has a type they know: STRING where the
// title is Latin-1, else UTF8_STRING; xdotool finds the window by it under
// the C locale and under a UTF-8 one.
TEST_F(XDisplayTest, NameReadableByEveryXClient) {
  if (access("/usr/bin/xprop", X_OK) != 0 || access("/usr/bin/xwininfo", X_OK) != 0) GTEST_SKIP() << "x11-utils is not installed";
  textInUTF8();  // as the program's first step does
  const bool xdotool = access("/usr/bin/xdotool", X_OK) == 0;
  struct Case {
    std::string title, type, bytes;
  } cases[] = {
      {"Relay launcher v0.1.0", "STRING", "Relay launcher v0.1.0"},
      {"Caf\u00e9 Relay \u00bb v0.1.0", "STRING", "Caf\xe9 Relay \xbb v0.1.0"},
      {"Skyward Relay \u2014 kestro installer", "UTF8_STRING", "Skyward Relay \u2014 kestro installer"},
      {"\u30ea\u30ec\u30fc Relay", "UTF8_STRING", "\u30ea\u30ec\u30fc Relay"},
  };
  for (const auto& c : cases) {
    auto a = drawingApp(1);
    a->title = c.title;
    std::optional<xProperty> seen;
    std::map<std::string, std::string> found;  // locale: the ids xdotool found
    std::string id;
    std::function<void()> step = [&] {
      id = windowOf("kestro_tests");
      if (!id.empty()) seen = property(id, "WM_NAME");
      if ((seen && seen->bytes == c.bytes) || a->frame > 300) {
        for (const char* locale : {"C", "C.UTF-8"})
          if (xdotool && !id.empty())
            found[locale] = testing::runProgram("/usr/bin/xdotool", {"search", "--name", "Relay"}, {std::string("LC_ALL=") + locale}).out;
        a->quitting = true;
        return;
      }
      handOver(*a, step);
    };
    handOver(*a, step);
    auto ran = runWindow(*a);
    ASSERT_TRUE(ran.has_value()) << ran.error().text();
    ASSERT_TRUE(seen.has_value()) << c.title;
    EXPECT_EQ(seen->type, c.type) << c.title;
    EXPECT_EQ(seen->bytes, c.bytes) << c.title;
    for (const auto& [locale, ids] : found)
      EXPECT_NE(ids.find(std::to_string(std::stoul(id, nullptr, 16))), std::string::npos) << c.title << " " << locale;
  }
}

// A screen smaller than the window at the display's own scale (SDL reads no
// DPI from Xvfb, so that scale is 1 here): the scale gives way and the whole
// window shows.
struct SmallScreenTest : XDisplayTest {
  SmallScreenTest() { screen = "800x600x24"; }
};

TEST_F(SmallScreenTest, WindowLiesWhollyOnTheScreen) {
  if (access("/usr/bin/xwininfo", X_OK) != 0) GTEST_SKIP() << "x11-utils is not installed";
  scratchDir dir;
  std::string info;
  std::smatch m;
  const std::regex geometry("Absolute upper-left X: +(-?\\d+)\\s+Absolute upper-left Y: +(-?\\d+)[\\s\\S]*"
                            "Width: (\\d+)\\s+Height: (\\d+)[\\s\\S]*Map State: IsViewable");
  auto r = testing::runProgram(KESTRO_BINARY, {}, {"HOME=" + dir.str(), "XDG_CONFIG_HOME=" + dir.str()},
                               [&](pid_t pid) {
                                 testing::eventually([&] {
                                   std::string id = windowOf("kestro");
                                   if (id.empty()) return false;
                                   info = testing::runProgram("/usr/bin/xwininfo", {"-id", id}).out;
                                   return std::regex_search(info, m, geometry);
                                 });
                                 kill(pid, SIGKILL);
                               });
  ASSERT_FALSE(m.empty()) << info << r.err;
  const int x = std::stoi(m[1]), y = std::stoi(m[2]), w = std::stoi(m[3]), h = std::stoi(m[4]);
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + w, 800) << w << "x" << h;
  EXPECT_LE(y + h, 600) << w << "x" << h;
  // Still as large as the screen allows: its width is the screen's.
  EXPECT_GE(w, 799) << w << "x" << h;
}

// The window keeps its size, and its frame offers no maximise button that
// would do nothing: its least and largest sizes are its size, and the Motif
// hints, which window managers read for a frame's functions and buttons, list
// moving, minimising and closing, but not resizing or maximising.
TEST_F(XDisplayTest, FrameOffersNoMaximise) {
  if (access("/usr/bin/xprop", X_OK) != 0 || access("/usr/bin/xwininfo", X_OK) != 0) GTEST_SKIP() << "x11-utils is not installed";
  scratchDir dir;
  std::string sizes, motif;
  std::smatch least, most, hints;
  auto r = testing::runProgram(
      KESTRO_BINARY, {}, {"HOME=" + dir.str(), "XDG_CONFIG_HOME=" + dir.str()}, [&](pid_t pid) {
        testing::eventually([&] {
          std::string id = windowOf("kestro");
          if (id.empty()) return false;
          if (testing::runProgram("/usr/bin/xwininfo", {"-id", id}).out.find("IsViewable") == std::string::npos)
            return false;
          sizes = testing::runProgram("/usr/bin/xprop", {"-id", id, "WM_NORMAL_HINTS"}).out;
          motif = testing::runProgram("/usr/bin/xprop", {"-id", id, "_MOTIF_WM_HINTS"}).out;
          return std::regex_search(sizes, least, std::regex("minimum size: (\\d+) by (\\d+)")) &&
                 std::regex_search(sizes, most, std::regex("maximum size: (\\d+) by (\\d+)"));
        });
        kill(pid, SIGKILL);
      });
  ASSERT_FALSE(most.empty()) << sizes << r.err;
  // Set before the window was shown, where the window manager reads it.
  ASSERT_TRUE(std::regex_search(motif, hints, std::regex("= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)"))) << motif;
  EXPECT_EQ(least[1], most[1]) << sizes;
  EXPECT_EQ(least[2], most[2]) << sizes;
  const unsigned long given = std::stoul(hints[1], nullptr, 16), functions = std::stoul(hints[2], nullptr, 16),
                      decorations = std::stoul(hints[3], nullptr, 16);
  // Both lists are given, and neither has its "all" bit, which would turn
  // it into a list of what is taken away.
  EXPECT_EQ(given & 3, 3u) << motif;
  EXPECT_EQ(functions, 4u | 8u | 32u) << motif;  // move, minimise, close
  EXPECT_EQ(decorations & (1u | 4u | 64u), 0u) << motif;  // all, resize handles, maximise button
  EXPECT_EQ(decorations & (2u | 8u | 32u), 2u | 8u | 32u) << motif;  // border, title bar, minimise button
}

// The real program's title reaches the window manager whole, though the
// program runs in the C locale.
TEST_F(XDisplayTest, TitleReachesTheWindowManagerAsUTF8) {
  if (access("/usr/bin/xprop", X_OK) != 0 || access("/usr/bin/xwininfo", X_OK) != 0) GTEST_SKIP() << "x11-utils is not installed";
  scratchDir dir;
  std::optional<std::string> seen;
  auto r = testing::runProgram(KESTRO_BINARY, {},
                               {"HOME=" + dir.str(), "XDG_CONFIG_HOME=" + dir.str(), "LC_ALL=C", "LANG=C"},
                               [&](pid_t pid) {
                                 testing::eventually([&] { return (seen = netTitle("kestro")).has_value(); });
                                 kill(pid, SIGKILL);
                               });
  ASSERT_TRUE(seen.has_value()) << r.err;
  EXPECT_EQ(*seen, "Skyward Relay \u2014 kestro installer " + std::string(version));
}

// After a pick the window manager reads the picked kestro's title.
TEST_F(XDisplayTest, PickedTitleReachesTheWindowManager) {
  if (access("/usr/bin/xprop", X_OK) != 0 || access("/usr/bin/xwininfo", X_OK) != 0) GTEST_SKIP() << "x11-utils is not installed";
  textInUTF8();  // as the program's first step does
  auto a = drawingApp(1);
  a->title = "Kestro launcher v0.1.0";
  std::optional<std::string> first, later;
  // Each title is read once the window manager can see it, or given up on
  // after ten seconds.
  std::int64_t since = 0;
  std::function<void()> step = [&] {
    auto t = netTitle("kestro_tests");
    bool waited = a->frame - since > 300;
    if (!first && (t || waited)) {
      first = t;
      since = a->frame;
      a->title = "Good Game \u2014 kestro launcher v0.1.0";
    } else if (first && ((t && *t != *first) || waited)) {
      later = t;
      a->quitting = true;
      return;
    }
    handOver(*a, step);
  };
  handOver(*a, step);
  ASSERT_TRUE(runWindow(*a).has_value());
  EXPECT_EQ(first, "Kestro launcher v0.1.0");
  EXPECT_EQ(later, "Good Game \u2014 kestro launcher v0.1.0");
}

// With no display and no video driver chosen, the real program stops with
// its error instead of running invisibly.
TEST(WindowStart, NoDisplayIsAnError) {
  scratchDir dir;
  testing::Env env;
  for (const char* v : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) env.set(v, std::nullopt);
  bool killed = false;
  auto r = testing::runProgram(KESTRO_BINARY, {}, {"HOME=" + dir.str(), "XDG_CONFIG_HOME=" + dir.str()},
                               [&](pid_t pid) {
                                 for (int i = 0; i < 100; ++i) {
                                   siginfo_t info{};
                                   // Ended yet? Left for runProgram to reap.
                                   if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                       info.si_pid == pid)
                                     return;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                 }
                                 killed = true;
                                 kill(pid, SIGKILL);
                               });
  EXPECT_FALSE(killed) << "still running after ten seconds";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("The installer stopped: no display"), std::string::npos) << r.err;
}

// On a Wayland display alone, the real program shows its first frame there
// (and, asked to, ends once it has).
TEST(WindowStart, ShowsItsFirstFrameOnWayland) {
  if (!testing::haveWeston()) GTEST_SKIP() << "needs Weston and Xvfb";
  testing::weston w;
  ASSERT_TRUE(w.ready);
  scratchDir dir;
  testing::Env env;
  for (const char* v : {"SDL_VIDEODRIVER", "DISPLAY"}) env.set(v, std::nullopt);
  env.set("WAYLAND_DISPLAY", w.socket);
  env.set("XDG_RUNTIME_DIR", w.runtime.str());
  auto r = testing::runProgram(KESTRO_BINARY, {},
                               {"HOME=" + dir.str(), "XDG_CONFIG_HOME=" + dir.str(), "KESTRO_FIRST_FRAME=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out, "");
}

} // namespace
} // namespace kestro

// The keyboard and a game controller on every screen, as data fed to
// Update between real draws: where the focus goes, what a key presses, the
// ring it shows, and how SDL's key and controller presses become keys.
#include <gtest/gtest.h>

#include <functional>

#include "support/env.h"
#include "support/scratch_dir.h"
#include "support/ui_fixture.h"
#include "ui/focus.h"
#include "ui/window.h"

namespace kestro {
namespace {

using enum key;

struct FocusTest : ::testing::Test {
  scratchDir game;
  std::unique_ptr<App> a = drawingApp(1);
  surface dst = frameFor(1);

  void SetUp() override {
    game.file("RELAY.EXE", "x");
    a->m.Title = "Skyward Relay";
    a->m.Repo = "tarnquill/skyward-relay";
    a->m.Game.Name = "Skyward Relay";
    a->m.Game.Files = {"RELAY.EXE"};
    a->st.Game = game.str();
    a->st.Root = game.str();
  }
  // Draws, feeds the keys to one update, and draws again.
  void feed(const std::vector<key>& keys) {
    a->Draw(dst);
    a->in.keys = keys;
    a->Update();
    a->Draw(dst);
  }
  // The focused area holds the logical point p.
  bool focusedAt(std::array<int, 2> p) const {
    if (!a->focus) return false;
    const auto& r = *a->focus;
    return r[0] <= p[0] && p[0] < r[2] && r[1] <= p[1] && p[1] < r[3];
  }
};

// Each screen as its case needs it.
void startScreen(App& a) {
  a.m.Choices = {{"a", "A", ""}, {"b", "B", ""}};
  a.scr = scrStart;
}
void chooseScreen(App& a) {
  a.m.Choices = {{"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}, {"d", "D", ""}, {"e", "E", ""}};
  a.st.Picked = std::vector<std::string>{"a"};
  a.scr = scrChoose;
}
void workScreen(App& a) {
  a.scr = scrWork;
  a.details = true;
  a.lines.clear();
  for (int i = 0; i < 30; ++i) a.lines.push_back("line " + std::to_string(i));
}
void doneScreen(App& a) {
  a.launchers = {"/k/One (kestro).sh", "/k/Two (kestro).sh", "/k/Three (kestro).sh"};
  a.scr = scrDone;
}
void failScreen(App& a) { a.scr = scrFail; }
void pickScreen(App& a) {
  a.games.emplace();
  for (int i = 0; i < 90; ++i) a.games->push_back({"o/g" + std::to_string(i), "Game " + std::to_string(i), "Any"});
  a.isBuilt.assign(90, false);
  a.scr = scrPick;
}

TEST_F(FocusTest, KeysOnEveryScreen) {
  // Logical points inside the elements the focus goes to.
  constexpr std::array<int, 2> chooseFolder{700, 180}, change{700, 300}, startMain{700, 500}, row2{700, 200},
      selectAll{300, 530}, build1{700, 530}, details{100, 530}, play1{100, 220}, play2{100, 290},
      play3{100, 360}, shortcuts{700, 210}, openFolder{700, 270}, rebuild{700, 320}, failBack{100, 530},
      tryAgain{700, 530}, rowA{100, 200}, entry0{100, 170}, entry4{350, 210}, allGames{50, 120}, entry27{100, 510};
  struct Case {
    const char* what;
    void (*screenOf)(App&);
    std::vector<key> keys;
    std::array<int, 2> focused;  // a point inside the focused element afterwards
    screen after;                // the screen afterwards
    std::function<bool(const App&)> also = nullptr;
  } cases[] = {
      {"start: the main button first", startScreen, {}, startMain, scrStart},
      {"start: Tab wraps to the first", startScreen, {next}, chooseFolder, scrStart},
      {"start: Shift+Tab goes back", startScreen, {prev}, change, scrStart},
      {"start: Shift+Tab wraps to the last", startScreen, {next, prev}, startMain, scrStart},
      {"start: up from the main button", startScreen, {up}, change, scrStart},
      {"start: up twice", startScreen, {up, up}, chooseFolder, scrStart},
      {"start: nothing below the main button", startScreen, {down}, startMain, scrStart},
      {"start: Enter presses the main button", startScreen, {press}, rowA, scrChoose},
      {"start: Start presses the main button", startScreen, {next, main}, rowA, scrChoose},
      {"start: Esc has nothing to go back to", startScreen, {back}, startMain, scrStart},
      {"choose: Build first", chooseScreen, {}, build1, scrChoose},
      {"choose: up to the row above", chooseScreen, {up}, row2, scrChoose},
      {"choose: left to the next button", chooseScreen, {left}, selectAll, scrChoose},
      {"choose: Space ticks the focused row", chooseScreen, {up, press}, row2, scrChoose,
       [](const App& a) { return *a.st.Picked == std::vector<std::string>{"a", "c"}; }},
      {"choose: Esc is Back", chooseScreen, {back}, startMain, scrStart},
      {"work: the first button without a main one", workScreen, {}, details, scrWork},
      {"work: Esc is Cancel", workScreen, {back}, startMain, scrStart,
       [](const App& a) { return a.msg.starts_with("Stopped."); }},
      {"work: Page Up scrolls the output", workScreen, {pageUp}, details, scrWork,
       [](const App& a) { return a.detailsBack == 13; }},
      {"work: Home goes to the oldest line", workScreen, {home}, details, scrWork,
       [](const App& a) { return a.detailsBack == 16; }},
      {"work: End follows the newest again", workScreen, {home, end}, details, scrWork,
       [](const App& a) { return a.detailsBack == 0; }},
      {"done: the first Play button first", doneScreen, {}, play1, scrDone},
      {"done: down the Play buttons", doneScreen, {down}, play2, scrDone},
      {"done: no further than the last", doneScreen, {down, down, down}, play3, scrDone},
      {"done: right to the shortcuts", doneScreen, {right}, shortcuts, scrDone},
      {"done: right to the button level with it", doneScreen, {down, right}, openFolder, scrDone},
      {"done: Shift+Tab wraps to the last", doneScreen, {prev}, rebuild, scrDone},
      {"fail: Try again first", failScreen, {}, tryAgain, scrFail},
      {"fail: Tab wraps to Back", failScreen, {next}, failBack, scrFail},
      {"fail: Esc is Back", failScreen, {back}, startMain, scrStart},
      {"pick: the first entry first", pickScreen, {}, entry0, scrPick},
      {"pick: across and down the grid", pickScreen, {right, down}, entry4, scrPick},
      {"pick: up from the top row to the filters", pickScreen, {up}, allGames, scrPick},
      {"pick: down past the last row scrolls", pickScreen, {down, down, down, down, down, down, down, down, down, down},
       entry27, scrPick, [](const App& a) { return a.pickRow == 1; }},
      {"pick: Page Down", pickScreen, {pageDown}, entry0, scrPick, [](const App& a) { return a.pickRow == 9; }},
      {"pick: End", pickScreen, {end}, entry0, scrPick, [](const App& a) { return a.pickRow == 20; }},
      {"pick: Home", pickScreen, {end, home}, entry0, scrPick, [](const App& a) { return a.pickRow == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a = drawingApp(1);
    SetUp();
    c.screenOf(*a);
    feed(c.keys);
    // What a key pressed shows from the next draw on.
    for (int i = 0; i < 4 && !a->in.keys.empty(); ++i) {
      a->Update();
      a->Draw(dst);
    }
    EXPECT_EQ(a->scr, c.after);
    EXPECT_TRUE(focusedAt(c.focused));
    if (c.also) {
      EXPECT_TRUE(c.also(*a));
    }
  }
}

// Up from the grid's top row while rows are hidden above scrolls them in.
TEST_F(FocusTest, UpFromTheTopRowScrollsTheGridBack) {
  pickScreen(*a);
  a->pickRow = 3;
  feed({up});
  EXPECT_EQ(a->pickRow, 2);
  EXPECT_TRUE(focusedAt({100, 170}));
}

// Esc in the picker drops a look-up under way: its answer changes nothing.
TEST_F(FocusTest, EscDropsThePickersLookUp) {
  pickScreen(*a);
  a->msg = "Getting Game 0\u2026";
  std::int64_t before = a->picks;
  feed({back});
  EXPECT_EQ(a->msg, "");
  EXPECT_NE(a->picks, before);
}

// Like a click, a key runs one action an update; the next key waits for the
// next update, and meets what the action drew.
TEST_F(FocusTest, OneActionAnUpdate) {
  chooseScreen(*a);
  feed({up, press, press});
  EXPECT_EQ(*a->st.Picked, (std::vector<std::string>{"a", "c"}));
  a->Update();
  EXPECT_EQ(*a->st.Picked, std::vector<std::string>{"a"});
}

// The focus stays on its element from frame to frame, also when its label
// changes, and goes to the new screen's main button when the screen changes.
TEST_F(FocusTest, FocusStaysUntilTheScreenChanges) {
  chooseScreen(*a);
  feed({left});  // "Select all"
  feed({press});
  EXPECT_EQ(a->st.Picked->size(), 5u);
  EXPECT_TRUE(focusedAt({300, 530}));  // now "Select none"
  feed({press});
  // Nothing ticked: Build is off and gone from the areas; the focus stays.
  EXPECT_TRUE(focusedAt({300, 530}));
  feed({left, press});  // Back
  EXPECT_EQ(a->scr, scrStart);
  EXPECT_TRUE(focusedAt({700, 500}));
}

// A focused element that goes away hands the focus to the nearest one left.
TEST_F(FocusTest, AGoneElementHandsTheFocusOn) {
  chooseScreen(*a);
  feed({});
  ASSERT_TRUE(focusedAt({700, 530}));  // Build 1
  a->st.Picked->clear();
  feed({});
  EXPECT_TRUE(focusedAt({300, 530}));  // Select all, nearest to where Build stood
}

// The ring: 2 units of the text colour, 2 outside the focused element, shown
// after a key and not after a click; never in screenshot mode.
TEST_F(FocusTest, RingAfterAKeyNotAfterAClick) {
  chooseScreen(*a);  // the first row at (36, 180), 266 by 56; the second 277 to its right
  auto ringAt = [&](int x, int y) { return dst.pixel(x, y) == ink; };
  feed({});
  EXPECT_FALSE(ringAt(33, 208));
  feed({next});  // from Build round to the first row
  for (auto [x, y] : {std::pair{32, 208}, {33, 208}, {150, 176}, {150, 177}, {304, 208}, {305, 208}, {150, 239}})
    EXPECT_TRUE(ringAt(x, y)) << x << "," << y;
  for (auto [x, y] : {std::pair{31, 208}, {34, 208}, {35, 208}, {150, 175}, {150, 178}})
    EXPECT_FALSE(ringAt(x, y)) << x << "," << y;
  clickAt(*a, 400, 200);  // the second row: ticked and focused, without a ring
  a->Draw(dst);
  EXPECT_EQ(*a->st.Picked, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(ringAt(33, 208));
  EXPECT_FALSE(ringAt(310, 208));
  feed({left});
  EXPECT_TRUE(ringAt(33, 208));
  a->shots = "unused";
  a->shotFrame = a->frame;  // no picture is saved
  a->Draw(dst);
  EXPECT_FALSE(ringAt(33, 208));
}

// Key presses reach the screens through the window: Shift+Tab to the last
// choice row, Space ticks it, Esc goes back; a key held down presses once.
TEST_F(FocusTest, KeysThroughTheWindow) {
  testing::Env env;
  env.set("SDL_VIDEODRIVER", "offscreen");
  env.set("KESTRO_SCALE", "1");
  chooseScreen(*a);
  auto type = [](SDL_Keycode sym, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    SDL_PushEvent(&e);
  };
  std::vector<std::string> ticked;
  std::function<void()> step = [&] {
    if (a->frame == 3) {
      type(SDLK_TAB, KMOD_LSHIFT);  // from Build to Select all, Back, the last row
      type(SDLK_TAB, KMOD_RSHIFT);
      type(SDLK_TAB, KMOD_LSHIFT);
      type(SDLK_SPACE);
      type(SDLK_SPACE, KMOD_NONE, 1);
    }
    if (a->frame == 8) {
      ticked = *a->st.Picked;
      type(SDLK_ESCAPE);
    }
    if (a->frame >= 12) {
      a->quitting = true;
      return;
    }
    std::lock_guard lk(a->mu);
    a->handOver(step);
  };
  a->handOver(step);
  ASSERT_TRUE(runWindow(*a).has_value());
  EXPECT_EQ(ticked, (std::vector<std::string>{"a", "e"}));
  EXPECT_EQ(a->scr, scrStart);
}

TEST(Keys, FromTheKeyboard) {
  struct Case {
    SDL_Keycode sym;
    Uint16 mod;
    Uint8 repeat;
    std::optional<key> is;
  } cases[] = {
      {SDLK_TAB, KMOD_NONE, 0, next},       {SDLK_TAB, KMOD_LSHIFT, 0, prev},
      {SDLK_TAB, KMOD_LALT, 0, std::nullopt}, {SDLK_TAB, KMOD_LCTRL, 0, std::nullopt},
      {SDLK_LEFT, KMOD_NONE, 0, left},      {SDLK_RIGHT, KMOD_NONE, 0, right},
      {SDLK_UP, KMOD_NONE, 0, up},          {SDLK_DOWN, KMOD_NONE, 1, down},
      {SDLK_RETURN, KMOD_NONE, 0, press},   {SDLK_KP_ENTER, KMOD_NONE, 0, press},
      {SDLK_SPACE, KMOD_NONE, 0, press},    {SDLK_RETURN, KMOD_NONE, 1, std::nullopt},
      {SDLK_ESCAPE, KMOD_NONE, 0, back},    {SDLK_ESCAPE, KMOD_NONE, 1, std::nullopt},
      {SDLK_PAGEUP, KMOD_NONE, 0, pageUp},  {SDLK_PAGEDOWN, KMOD_NONE, 1, pageDown},
      {SDLK_HOME, KMOD_NONE, 0, home},      {SDLK_END, KMOD_NONE, 0, end},
      {SDLK_a, KMOD_NONE, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SDL_KeyboardEvent e{};
    e.type = SDL_KEYDOWN;
    e.keysym.sym = c.sym;
    e.keysym.mod = c.mod;
    e.repeat = c.repeat;
    EXPECT_EQ(keyOf(e), c.is) << SDL_GetKeyName(c.sym) << " mod " << c.mod << " repeat " << int(c.repeat);
  }
}

TEST(Keys, FromAController) {
  struct Case {
    SDL_GameControllerButton b;
    std::optional<key> is;
  } cases[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, left}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, right},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, up},     {SDL_CONTROLLER_BUTTON_DPAD_DOWN, down},
      {SDL_CONTROLLER_BUTTON_A, press},        {SDL_CONTROLLER_BUTTON_B, back},
      {SDL_CONTROLLER_BUTTON_START, main},     {SDL_CONTROLLER_BUTTON_X, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(keyOf(c.b), c.is) << SDL_GameControllerGetStringForButton(c.b);
}

// The stick, update by update: a push past the dead zone moves at once,
// held it repeats after 12 updates and then every 4; a small push, or a
// return to the middle, gives nothing.
TEST(Keys, FromTheStick) {
  struct Step {
    int x, y;
    std::optional<key> is;
  };
  std::vector<Step> steps = {{0, 0, std::nullopt}, {10000, 0, std::nullopt}, {30000, 2000, right}};
  for (int i = 1; i < 12; ++i) steps.push_back({30000, 0, std::nullopt});
  steps.push_back({30000, 0, right});  // the 12th update held
  for (int i = 1; i < 4; ++i) steps.push_back({30000, 0, std::nullopt});
  steps.push_back({30000, 0, right});
  steps.push_back({0, -32768, up});        // another way: at once
  steps.push_back({-20000, -25000, std::nullopt});  // the stronger axis still up
  steps.push_back({-25000, 20000, left});
  steps.push_back({0, 0, std::nullopt});
  steps.push_back({-25000, 0, left});  // back from the middle: at once again
  stick s;
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(stickKey(s, steps[i].x, steps[i].y), steps[i].is) << "update " << i;
}

} // namespace
} // namespace kestro

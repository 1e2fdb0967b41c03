// Game controllers as SDL reports them, without a window: a controller the
// installer has never seen is opened when it is plugged in, its presses, hat
// and stick come out as the installer's keys, and pulling it out and back
// in mid-way changes nothing else. Runs on Windows too, where SDL's
// controller support is built into the exe.
#include <gtest/gtest.h>
#include <SDL.h>

#include "support/pad.h"
#include "ui/focus.h"

namespace kestro {
namespace {

using enum key;

// The keys the controller events waiting in SDL's queue give.
std::vector<key> takeEvents(pads& p) {
  std::vector<key> keys;
  SDL_Event e;
  while (SDL_PollEvent(&e)) p.take(e, keys);
  return keys;
}

TEST(Pads, AControllerPluggedInGivesKeysUntilPulledOut) {
  pads p;
  ASSERT_TRUE(p.on) << SDL_GetError();
  testing::virtualPad pad;
  ASSERT_NO_FATAL_FAILURE(pad.plug());
  EXPECT_TRUE(takeEvents(p).empty());
  ASSERT_EQ(p.open.size(), 1u) << "the controller was not opened when it was plugged in";

  struct Step {
    std::function<bool()> move;
    std::vector<key> is;
  } steps[] = {
      {pad.press(3), {press}},  // a: b3 in the pad's mapping
      {pad.press(2), {back}},   // b
      {pad.press(7), {main}},   // start
      {pad.press(0), {}},       // y: nothing
      {pad.hat(SDL_HAT_UP), {up}},
      {pad.hat(SDL_HAT_LEFT), {left}},
  };
  for (Step& s : steps) {
    s.move();  // down
    std::vector<key> keys = takeEvents(p);
    s.move();  // up again: a release gives nothing
    std::vector<key> after = takeEvents(p);
    keys.insert(keys.end(), after.begin(), after.end());
    EXPECT_EQ(keys, s.is);
  }

  // The stick is read once an update: pushed right, it moves at once.
  SDL_JoystickSetVirtualAxis(pad.j, 0, 30000);
  takeEvents(p);
  std::vector<key> keys;
  p.tick(keys);
  EXPECT_EQ(keys, std::vector<key>{right});
  SDL_JoystickSetVirtualAxis(pad.j, 0, 0);
  takeEvents(p);

  pad.unplug();
  EXPECT_TRUE(takeEvents(p).empty());
  EXPECT_TRUE(p.open.empty()) << "a controller pulled out stays open";
  keys.clear();
  p.tick(keys);
  EXPECT_TRUE(keys.empty());

  ASSERT_NO_FATAL_FAILURE(pad.plug());
  takeEvents(p);
  ASSERT_EQ(p.open.size(), 1u);
  auto a = pad.press(3);
  a();
  EXPECT_EQ(takeEvents(p), std::vector<key>{press});
  a();
  takeEvents(p);
  pad.unplug();
  takeEvents(p);
}

} // namespace
} // namespace kestro

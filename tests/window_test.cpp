#include <gtest/gtest.h>
#include <SDL.h>

#include <cstdlib>
#include <functional>

#include "ui/window.h"
#include "support/ui_fixture.h"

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

// Hands f to the frame loop through later, as a background task would.
void handOver(App& a, std::function<void()> f) {
  std::lock_guard lk(a.mu);
  a.later.push_back(std::move(f));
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
  auto done = runWindow(*a, "Skyward Relay \u2014 kestro installer v0.1.0");
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(a->frame, 6);  // the update that saw the close counts too
  EXPECT_DOUBLE_EQ(a->k, 1.5);
  // The start screen was drawn: its buttons are the click areas in use.
  EXPECT_FALSE(a->hits.empty());
}

TEST_F(WindowTest, QuittingEndsTheLoop) {
  auto a = drawingApp(1);
  handOver(*a, [&] { a->quitting = true; });
  auto done = runWindow(*a, "Kestro launcher v0.1.0");
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(a->frame, 2);
}

} // namespace
} // namespace kestro

// Screenshot mode: the scenes, the shot rule, and the real binary writing its
// pictures headless and ending by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <sys/stat.h>

#include "support/env.h"
#include "support/run.h"
#include "support/ui_fixture.h"

namespace kestro {
namespace {

using testing::Env;
using testing::readFile;
using testing::runProgram;

// The file names in dir.
std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Width and height from a PNG's header.
std::pair<int, int> pngSize(const std::string& path) {
  std::string b = readFile(path);
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&](std::size_t at) {
    return (static_cast<unsigned char>(b[at]) << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
           (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
  };
  return {be(16), be(20)};
}

struct ShotsTest : ::testing::Test {
  scratchDir dir;
  Env env;
  std::unique_ptr<App> a = drawingApp(1);
  surface dst = frameFor(1);

  void SetUp() override {
    env.set("HOME", dir / "home");
    env.set("TMPDIR", dir / "tmp");
    a->m.Title = "Some Game";
    a->m.Repo = "o/some";
    a->m.Game.Name = "Some Game";
    a->m.Game.Steam = "Some Game";
    a->m.Game.Files = {"*.exe|*.bin", "DATA?.PAK", "[ab].txt"};
    a->st.Root = dir / "home/kestro";
    a->shots = dir / "out";
  }
  // Runs the loop as the window does, drawing twice per update, until it stops.
  int run() {
    int updates = 0;
    while (a->Update() && updates < 200) {
      updates++;
      a->Draw(dst);
      a->Draw(dst);
    }
    return updates;
  }
};

TEST_F(ShotsTest, EveryScreenOnceThenTheEnd) {
  for (int i = 0; i < 9; ++i) a->m.Choices.push_back({"c" + std::to_string(i), "Choice", ""});
  run();
  EXPECT_TRUE(a->quitting);
  EXPECT_EQ(a->frame, 58);  // quitting set at 57, the next update ends
  EXPECT_EQ(filesIn(dir / "out"), (std::set<std::string>{"screen-0.png", "screen-1.png", "screen-2.png", "screen-3.png",
                                                          "screen-4.png", "screen-5.png", "screen-6.png"}));
  EXPECT_EQ(pngSize(dir / "out/screen-6.png"), (std::pair{900, 580}));
  // The last scene: the choice screen with every fourth choice ticked.
  EXPECT_EQ(a->scr, scrChoose);
  EXPECT_EQ(a->st.Picked, (std::vector<std::string>{"c0", "c4", "c8"}));
  // The fake Steam library of the first scene.
  std::string lib = dir / "tmp/SteamLibrary/steamapps/common/Some Game";
  EXPECT_EQ(filesIn(lib), (std::set<std::string>{"game.exe", "DATAx.PAK", "[ab].txt"}));
}

// Folders are 0755 and files 0644 whatever the umask.
TEST_F(ShotsTest, ModesFollowTheConventionsNotTheUmask) {
  mode_t old = umask(002);
  run();
  umask(old);
  auto mode = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  EXPECT_EQ(mode(dir / "out"), 0755u);
  EXPECT_EQ(mode(dir / "out/screen-0.png"), 0644u);
  EXPECT_EQ(mode(dir / "tmp/SteamLibrary"), 0755u);
  EXPECT_EQ(mode(dir / "tmp/SteamLibrary/steamapps/common/Some Game"), 0755u);
  EXPECT_EQ(mode(dir / "tmp/SteamLibrary/steamapps/common/Some Game/game.exe"), 0644u);
}

TEST_F(ShotsTest, ScenesSetTheirState) {
  struct Case {
    std::int64_t frame;  // the update that sets the scene
    screen scr;
  } cases[] = {{1, scrStart}, {9, scrStart}, {17, scrWork}, {25, scrWork}, {33, scrDone}, {41, scrFail}};
  for (const auto& c : cases) {
    while (a->frame < c.frame) {
      ASSERT_TRUE(a->Update());
      a->Draw(dst);
    }
    EXPECT_EQ(a->scr, c.scr) << c.frame;
    EXPECT_EQ(a->step, 4);
    EXPECT_EQ(a->steps, 11);
    if (c.frame == 1) {
      EXPECT_EQ(a->st.Game, dir / "tmp/SteamLibrary/steamapps/common/Some Game");
      EXPECT_EQ(a->found, "Found in your Steam library");
    }
    if (c.frame == 9) {
      EXPECT_EQ(a->st.Game, "");
    }
    if (c.frame == 17 || c.frame == 25) {
      EXPECT_EQ(a->details, c.frame == 25);
    }
    if (c.frame == 33) {
      EXPECT_EQ(a->launchers, (std::vector<std::string>{dir / "home/kestro/some/Ember Tactics (kestro).cmd",
                                                        dir / "home/kestro/some/Harbor Lights (kestro).cmd"}));
    }
    if (c.frame == 41) {
      EXPECT_EQ(a->logPath, "x");
      ASSERT_EQ(a->lines.size(), 15u);
      EXPECT_EQ(a->lines[6], "[4/11] Ember Tactics: finding every function (about 15 minutes, once)");
      EXPECT_EQ(a->lines.back().rfind("Setup stopped: the Visual Studio Build Tools did not install.", 0), 0u);
    }
  }
  // Without choices the sixth scene ends the run: six pictures.
  run();
  EXPECT_EQ(a->frame, 50);
  EXPECT_EQ(filesIn(dir / "out").size(), 6u);
}

TEST_F(ShotsTest, AFolderThatCannotBeMadeStillEnds) {
  testing::writeFile(dir / "blocked", "a file where the folder should be");
  a->shots = dir / "blocked/out";
  run();
  EXPECT_EQ(a->frame, 50);
  EXPECT_EQ(a->shotN, 6);
}

// The pictures show the screens as they are, wherever the pointer is: over
// "Build my kestro" and pressed there, it neither lights the button up nor
// starts a build.
TEST_F(ShotsTest, ThePointerTakesNoPart) {
  a->m.Game.Files = {"*.exe"};  // found in the first scene's library, so the button is live
  a->in.x = a->in.downX = 750;
  a->in.y = a->in.downY = 505;
  while (a->frame < 6) {
    ASSERT_TRUE(a->Update());
    a->Draw(dst);
  }
  EXPECT_FALSE(a->hover);
  a->in.down = true;
  a->in.held = 1;
  ASSERT_TRUE(a->Update());
  EXPECT_EQ(a->scr, scrStart);
}

// The real binary, headless at a forced scale of 2.
TEST(ShotsBinary, WritesEachScreenAndEnds) {
  scratchDir dir;
  std::vector<std::string> env{"SDL_VIDEODRIVER=offscreen", "HOME=" + dir / "home",
                               "XDG_CONFIG_HOME=" + dir / "config", "TMPDIR=" + dir / "tmp"};
  env.push_back("KESTRO_SCALE=2");
  auto r = runProgram(KESTRO_BINARY, {"-shots", dir / "shots"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesIn(dir / "shots"), (std::set<std::string>{"screen-0.png", "screen-1.png", "screen-2.png",
                                                            "screen-3.png", "screen-4.png", "screen-5.png"}));
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(pngSize(dir / ("shots/screen-" + std::to_string(i) + ".png")), (std::pair{1800, 1160})) << i;

  env.back() = "KESTRO_SCALE=1";
  auto all = runProgram(KESTRO_BINARY, {"-all", "-shots", dir / "all"}, env);
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(filesIn(dir / "all"), (std::set<std::string>{"screen-0.png"}));
  EXPECT_EQ(pngSize(dir / "all/screen-0.png"), (std::pair{900, 580}));
}

} // namespace
} // namespace kestro

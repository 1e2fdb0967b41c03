// The application record's start-up: the accent, the state file, the game
// folder decision, and saving.
#include "app.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "settings.h"
#include "support/env.h"
#include "support/run.h"

namespace kestro {
namespace {

using testing::Env;
using testing::readFile;
using testing::writeFile;

class Load : public ::testing::Test {
 protected:
  scratchDir dir;
  Env env;
  App a;
  manifest m;

  void SetUp() override {
    env.set("HOME", dir / "home");
    env.set("XDG_CONFIG_HOME", dir / "config");
    m.Repo = "owner/somegame";
    m.Game.Files = {"GAME.EXE"};
    a.accent = rgb(0xd0342c);
  }
  std::string stateFile() { return dir / "config/kestro-launcher/somegame.json"; }
  std::string gameAt(const std::string& rel) {
    writeFile(dir / (rel + "/GAME.EXE"), "");
    return dir / rel;
  }
};

TEST_F(Load, Accent) {
  struct Case {
    const char* accent;
    color want;
  };
  const color dflt = rgb(0xd0342c);
  const Case cases[] = {
      {"#1e90ff", {30, 144, 255, 255}}, {"1e90ff", {30, 144, 255, 255}},
      {"#ff1e90ff", {30, 144, 255, 255}},  // only the low 24 bits count
      {"#", dflt}, {"", dflt}, {"blue", dflt},
      {"#1ff1e90ff", dflt},                // more than 32 bits
      {"000000001e90ff", {30, 144, 255, 255}},  // leading zeros are not significant
      {"#-1", dflt}, {"0x1e90ff", dflt},
  };
  for (const Case& c : cases) {
    a.accent = dflt;
    m.Accent = c.accent;
    a.load(m);
    EXPECT_EQ(a.accent, c.want) << c.accent;
  }
}

TEST_F(Load, StatePathAndDefaults) {
  a.load(m);
  EXPECT_EQ(a.stPath, stateFile());
  EXPECT_EQ(a.st.Root, dir / "home/kestro");
  EXPECT_EQ(a.repoDir(), dir / "home/kestro/somegame");
  EXPECT_EQ(a.scr, scrStart);
  EXPECT_EQ(a.st.Game, "");
  EXPECT_EQ(a.found, "");

  // Without a configuration folder the state goes under the home folder.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", dir / "home");
  unsetenv("XDG_CONFIG_HOME");
  a.load(m);
  EXPECT_EQ(a.stPath, dir / "home/.config/kestro-launcher/somegame.json");
}

TEST_F(Load, StateFileOverDefaults) {
  struct Case {
    const char* file;
    std::string root;
  };
  const Case cases[] = {
      {R"({"game": "/nowhere"})", dir / "home/kestro"},
      {R"({"root": "/elsewhere", "extra": 1})", "/elsewhere"},
      {R"({"root": null})", dir / "home/kestro"},
      {"{not json", dir / "home/kestro"},
      {R"({"root": 5})", dir / "home/kestro"},
  };
  for (const Case& c : cases) {
    writeFile(stateFile(), c.file);
    a.load(m);
    EXPECT_EQ(a.st.Root, c.root) << c.file;
  }
}

TEST_F(Load, BadKeyKeepsTheKeysAfterIt) {
  std::string chosen = gameAt("chosen");
  writeFile(stateFile(), R"({"root": 5, "game": ")" + chosen + R"(", "built": "v2"})");
  a.load(m);
  EXPECT_EQ(a.st.Game, chosen);
  EXPECT_EQ(a.found, "The folder you chose before");
  EXPECT_EQ(a.st.Built, "v2");
  EXPECT_EQ(a.st.Root, dir / "home/kestro");
}

TEST_F(Load, GameFolderDecision) {
  // a: the folder chosen before wins while it holds the game.
  std::string chosen = gameAt("chosen");
  writeFile(stateFile(), R"({"game": ")" + chosen + R"("})");
  std::string inBuild = gameAt("home/kestro/somegame/game");
  a.load(m);
  EXPECT_EQ(a.st.Game, chosen);
  EXPECT_EQ(a.found, "The folder you chose before");

  // b: once it no longer does, the build folder's "game" folder.
  std::filesystem::remove(chosen + "/GAME.EXE");
  a.load(m);
  EXPECT_EQ(a.st.Game, inBuild);
  EXPECT_EQ(a.found, "Already in the build folder");

  // c: neither: nothing found here, both empty.
  std::filesystem::remove(inBuild + "/GAME.EXE");
  a.load(m);
  EXPECT_EQ(a.st.Game, "");
  EXPECT_EQ(a.found, "");
}

TEST_F(Load, SaveWritesTheStateFileWholeAndLeavesNoTemporaryFile) {
  a.load(m);
  a.st.Game = "C:\\Games\\A<B>&C";
  a.st.Picked = std::vector<std::string>{};
  a.save();
  EXPECT_EQ(readFile(stateFile()), "{\n  \"root\": \"" + dir / "home/kestro" +
                                       "\",\n  \"game\": \"C:\\\\Games\\\\A\\u003cB\\u003e\\u0026C\",\n"
                                       "  \"built\": \"\",\n  \"picked\": []\n}");
  auto perms = std::filesystem::status(stateFile()).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms(0644));
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "config/kestro-launcher")) {
    (void)e;
    files++;
  }
  EXPECT_EQ(files, 1);

  // The saved file reads back as it was (the game folder is checked anew, so
  // the root and the ticks tell).
  a.st.Root = "/R&D <builds>";
  a.st.Picked = std::vector<std::string>{"x", "y"};
  a.save();
  App b;
  b.load(m);
  EXPECT_EQ(b.st.Root, a.st.Root);
  EXPECT_EQ(b.st.Picked, a.st.Picked);
}

TEST_F(Load, FailedSaveLeavesNoTemporaryFile) {
  a.load(m);
  // A folder in the state file's place: the final rename fails.
  std::filesystem::create_directories(stateFile());
  a.save();
  EXPECT_TRUE(std::filesystem::is_directory(stateFile()));
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "config/kestro-launcher")) {
    (void)e;
    entries++;
  }
  EXPECT_EQ(entries, 1);
}

// Odd things at the state file's path: the start goes on with the defaults,
// launcher.log says why, and the first save keeps what was there (replacing
// an older one) as ".bad" before it writes the new state.
TEST_F(Load, StateFileThatCannotBeUsedIsKeptAside) {
  namespace fs = std::filesystem;
  const std::string bad = stateFile() + ".bad";
  const std::string big = R"({"root": "/big")" + std::string(2 << 20, ' ') + "}";
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // puts the thing at a path
    std::function<bool(const std::string&)> is;    // that thing is at a path
  };
  auto bytes = [](std::string b) {
    return std::pair{std::function<void(const std::string&)>([b](const std::string& p) { writeFile(p, b); }),
                     std::function<bool(const std::string&)>([b](const std::string& p) {
                       return fs::is_regular_file(p) && !fs::is_symlink(p) && readFile(p) == b;
                     })};
  };
  auto file = [&](const char* what, std::string b) {
    auto [make, is] = bytes(std::move(b));
    return Case{what, make, is};
  };
  const Case cases[] = {
      file("a trailing comma", R"({"root": "/mine", "built": "v1",})"),
      file("a comment", "// mine\n{\"root\": \"/mine\"}"),
      file("one stray byte", "\x01{\"root\": \"/mine\"}"),
      file("a value of the wrong type", R"({"root": 7})"),
      file("over 1 MB", big),
      {"a folder",
       [](const std::string& p) { writeFile(p + "/inside", "kept"); },
       [](const std::string& p) { return readFile(p + "/inside") == "kept"; }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       [](const std::string& p) { return fs::is_fifo(p); }},
      // Never moved or written: only the link is put aside.
      {"a link to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       [](const std::string& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/zero"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "config");
    writeFile(bad, "an older one");
    c.make(stateFile());
    a.load(m);
    EXPECT_EQ(a.st.Root, dir / "home/kestro");
    EXPECT_NE(readFile(dir / "config/kestro-launcher/launcher.log").find(" state file " + stateFile() + " not used: "),
              std::string::npos);
    EXPECT_TRUE(c.is(stateFile()));  // loading writes nothing

    a.st.Root = "/chosen";
    a.save();
    EXPECT_TRUE(c.is(bad));
    EXPECT_NE(readFile(dir / "config/kestro-launcher/launcher.log")
                  .find(" state file " + stateFile() + " kept as " + bad + "\n"),
              std::string::npos)
        << readFile(dir / "config/kestro-launcher/launcher.log");
    App b;
    b.load(m);
    EXPECT_EQ(b.stBad, "");
    EXPECT_EQ(b.st.Root, "/chosen");
    // Saved once more, the state file is simply replaced: the kept one stays.
    b.save();
    EXPECT_TRUE(c.is(bad));
  }
  EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

// A state file kept as a link stays one: the state is read from its target
// and written to it.
TEST_F(Load, StateFileThatIsALinkIsWrittenThrough) {
  namespace fs = std::filesystem;
  writeFile(dir / "dotfiles/somegame.json", R"({"root": "/mine"})");
  fs::create_directories(dir / "config/kestro-launcher");
  fs::create_symlink("../../dotfiles/somegame.json", stateFile());
  a.load(m);
  EXPECT_EQ(a.st.Root, "/mine");
  a.st.Built = "v9";
  a.save();
  EXPECT_TRUE(fs::is_symlink(stateFile()));
  EXPECT_NE(readFile(dir / "dotfiles/somegame.json").find("\"built\": \"v9\""), std::string::npos);
  EXPECT_FALSE(fs::exists(stateFile() + ".bad"));
}

// Start-up from the embedded manifest (Skyward Relay) and the embedded catalog.
class NewApp : public Load {};

TEST_F(NewApp, SingleGame) {
  env.set("KESTRO_LAUNCHER", std::nullopt);
  auto got = newApp(false);
  ASSERT_TRUE(got) << got.error().text();
  App& b = **got;
  EXPECT_EQ(b.title, "Skyward Relay \u2014 kestro installer v0.1.0");
  EXPECT_EQ(b.m.Title, "Skyward Relay");
  EXPECT_EQ(b.accent, rgb(0x2f8fd8));
  EXPECT_EQ(b.stPath, dir / "config/kestro-launcher/skyward-relay.json");
  EXPECT_EQ(b.scr, scrStart);
  ASSERT_EQ(b.lines.size(), 1u);
  EXPECT_EQ(b.lines[0], "");
  EXPECT_FALSE(b.games.has_value());
  ASSERT_NE(std::getenv("KESTRO_LAUNCHER"), nullptr);
  EXPECT_STREQ(std::getenv("KESTRO_LAUNCHER"), "1");

  // A build folder that holds launchers opens on the done screen.
  writeFile(dir / "home/kestro/skyward-relay/Play Skyward Relay.sh", "");
  auto again = newApp(false);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->scr, scrDone);
  EXPECT_EQ((*again)->launchers, std::vector<std::string>{dir / "home/kestro/skyward-relay/Play Skyward Relay.sh"});
}

TEST_F(NewApp, AllGames) {
  writeFile(dir / "config/kestro-launcher/brass-harbor.json", R"({"built": "v1.0.0"})");
  writeFile(dir / "config/kestro-launcher/cinder-vale.json", R"({"built": ""})");
  auto got = newApp(true);
  ASSERT_TRUE(got) << got.error().text();
  App& b = **got;
  EXPECT_EQ(b.title, "Kestro launcher v0.1.0");
  EXPECT_EQ(b.scr, scrPick);
  ASSERT_TRUE(b.games.has_value());
  ASSERT_EQ(b.games->size(), 30u);
  ASSERT_EQ(b.isBuilt.size(), 30u);
  for (std::size_t i = 0; i < 30; ++i)
    EXPECT_EQ(b.isBuilt[i], (*b.games)[i].Repo == "tarnquill/brass-harbor") << (*b.games)[i].Repo;
  EXPECT_EQ(b.m.Title, "");
  EXPECT_EQ(b.stPath, "");
  EXPECT_EQ(b.accent, rgb(0xd0342c));
}

// The revision compiled in is that of the checkout as it was built.
TEST(Commit, IsTheCheckoutsRevision) {
  std::string rev;
  if (FILE* p = popen(("git -C '" KESTRO_TEST_DATA "' rev-parse HEAD 2>/dev/null"), "r")) {
    char buf[128];
    while (fgets(buf, sizeof buf, p)) rev += buf;
    pclose(p);
  }
  while (!rev.empty() && (rev.back() == '\n' || rev.back() == '\r')) rev.pop_back();
  if (rev.size() != 40) GTEST_SKIP() << "not a git checkout";
  EXPECT_EQ(commit, rev);
}

// The real program built around a catalog that does not decode.
TEST(NewAppFatal, BrokenCatalogIsNamed) {
  scratchDir dir;
  auto r = testing::runProgram(KESTRO_BROKEN_CATALOG_BINARY, {"-all"},
                               {"XDG_CONFIG_HOME=" + dir.str(), "HOME=" + dir.str(), "SDL_VIDEODRIVER=offscreen"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("catalog.json: ", 0), 0u) << r.err;
}

} // namespace
} // namespace kestro

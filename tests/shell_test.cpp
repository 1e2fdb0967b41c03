// Play, desktop entries, open and slug, against real processes and stand-ins.
#include "shell.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "app.h"
#include "support/fakebin.h"
#include "support/run.h"

namespace kestro {
namespace {

using testing::eventually;
using testing::FakeBin;
using testing::readFile;
using testing::writeFile;

TEST(Shell, Slug) {
  const std::pair<const char*, const char*> cases[] = {
      {"Space Game (Demo)", "space-game-demo"}, {"Game!", "game"}, {"Game?", "game"},
      {"--Ünïcode--Name--", "n-code-name"},   {"!!!", ""},        {"", ""},
      {"A1 b2", "a1-b2"},                      {"\xE2\x84\xAA" "elvin", "kelvin"},
      // Each byte that starts no valid sequence is one separator; what follows stays.
      {"a\xC3" "bc", "a-bc"},                   {"a\xE2\x84" "bc", "a-bc"},
      {"x\xF0" "1234", "x-1234"},               {"\xFF" "ab\x80", "ab"},
      {"\xC4\xB0stanbul", "i-stanbul"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(slug(in), want) << in;
}

TEST(Shell, DesktopEntryEscapesEveryValue) {
  EXPECT_EQ(desktopEntry("Play", "/home/u/k/Play.sh", "/home/u/k"),
            "[Desktop Entry]\nType=Application\nName=Play\nExec=/bin/sh \"/home/u/k/Play.sh\"\nPath=/home/u/k\n"
            "Terminal=false\n");
  // A space stays inside the quotes; " ` $ and \ get a backslash that the string
  // level doubles; % is doubled; a line feed can't end the line.
  EXPECT_EQ(desktopEntry("a\nb", "/x y/\"q\"`$HOME\\%d.sh", "/x\\y"),
            "[Desktop Entry]\nType=Application\nName=a\\nb\n"
            "Exec=/bin/sh \"/x y/\\\\\"q\\\\\"\\\\`\\\\$HOME\\\\\\\\%%d.sh\"\nPath=/x\\\\y\nTerminal=false\n");
}

class Desktop : public ::testing::Test {
 protected:
  scratchDir dir;
  FakeBin bin;
  App a;
  void SetUp() override {
    bin.env.set("HOME", dir / "home");
    a.m.Repo = "owner/somegame";
    a.launchers = {dir / "build/Play Now.sh", dir / "build/Game!.sh", dir / "build/Game?.sh"};
  }
  std::string apps() { return dir / "home/.local/share/applications"; }
};

TEST_F(Desktop, EntriesInApplicationsAndDesktopFolders) {
  std::filesystem::create_directories(dir / "Desk top");
  bin.add("xdg-user-dir", "echo '  " + dir / "Desk top" + "  '");
  a.desktop();
  EXPECT_EQ(a.msg, "The shortcuts are in your applications menu and on the desktop.");
  for (const std::string& folder : {apps(), dir / "Desk top"}) {
    std::string play = folder + "/somegame-play-now.desktop";
    EXPECT_EQ(readFile(play), desktopEntry("Play Now", dir / "build/Play Now.sh", dir / "build"));
    EXPECT_EQ(std::filesystem::status(play).permissions() & std::filesystem::perms::all, std::filesystem::perms(0755));
    // Game! and Game? share one file; the later launcher wins.
    EXPECT_NE(readFile(folder + "/somegame-game.desktop").find("Game?.sh"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
  }
}

TEST_F(Desktop, WithoutADesktopFolderOnlyTheApplicationsFolder) {
  for (const char* script : {"", "exit 1", "echo /does/not/exist"}) {
    if (*script) bin.add("xdg-user-dir", script);
    a.desktop();
    EXPECT_EQ(a.msg, "The shortcuts are in your applications menu.") << script;
    EXPECT_TRUE(std::filesystem::exists(apps() + "/somegame-play-now.desktop")) << script;
  }
}

TEST_F(Desktop, AFailedWriteStopsWithItsError) {
  bin.add("xdg-user-dir", "exit 1");
  writeFile(dir / "home/.local/share/applications", "a file, not a folder");
  a.desktop();
  EXPECT_EQ(a.msg.rfind("Could not make the shortcuts: ", 0), 0u) << a.msg;
  EXPECT_GT(a.msg.size(), std::string("Could not make the shortcuts: ").size());
}

// Every entry passes the desktop's own check and starts its launcher the way
// play does: through the shell, in its folder, even without the execute bit
// and with characters that the entry's format quotes or escapes in its path.
TEST_F(Desktop, EntriesAreValidAndStartTheLauncher) {
  bin.add("xdg-user-dir", "exit 1");
  a.launchers = {dir / "build/plain/Plain.sh", dir / "build/100% \"q\" $HOME `id` \\ 'x'/Odd $1 %f.sh"};
  for (const std::string& l : a.launchers) writeFile(l, "pwd > started\n");  // mode 0644
  a.desktop();
  ASSERT_EQ(a.msg, "The shortcuts are in your applications menu.");
  for (const char* entry : {"somegame-plain.desktop", "somegame-odd-1-f.desktop"}) {
    std::string file = apps() + "/" + entry;
    auto valid = testing::runProgram("/usr/bin/desktop-file-validate", {file});
    EXPECT_EQ(valid.status, 0) << entry << "\n" << readFile(file) << valid.out << valid.err;
    EXPECT_EQ(valid.out + valid.err, "") << entry;
    auto launched = testing::runProgram("/usr/bin/gio", {"launch", file});
    EXPECT_EQ(launched.status, 0) << entry << launched.err;
  }
  for (const std::string& l : a.launchers) {
    std::string folder = std::filesystem::path(l).parent_path().string();
    EXPECT_TRUE(eventually([&] { return readFile(folder + "/started") == folder + "\n"; })) << l;
  }
}

TEST(Shell, PlayStartsTheLauncherInItsFolder) {
  scratchDir dir;
  writeFile(dir / "game/Play.sh", "pwd > mark\n");
  App a;
  a.play(dir / "game/Play.sh");
  EXPECT_EQ(a.msg, "");
  ASSERT_TRUE(eventually([&] { return readFile(dir / "game/mark") == dir / "game\n"; }));

  a.play(dir / "missing/Play.sh");
  EXPECT_EQ(a.msg.rfind("Could not start it: ", 0), 0u) << a.msg;
}

// What a background task handed to the frame loop, run as an update would.
void runLater(App& a) {
  std::vector<std::function<void()>> todo;
  {
    std::lock_guard lock(a.mu);
    todo.swap(a.later);
  }
  for (auto& f : todo) f();
}

TEST(Shell, OpenHandsThePathToTheSystemHandler) {
  scratchDir dir;
  FakeBin bin;
  bin.add("xdg-open", "printf '%s' \"$1\" > '" + dir / "opened" + "'");
  App a;
  a.open("/some folder/with 'quotes'");
  ASSERT_TRUE(eventually([&] { return readFile(dir / "opened") == "/some folder/with 'quotes'"; }));
  runLater(a);
  EXPECT_EQ(a.msg, "");
}

// Without a program to open with, or when it fails, the message line says so
// and names the path, so the user can open it by hand.
TEST(Shell, OpenThatFailsSaysSoWithThePath) {
  struct Case {
    const char* opener;  // the xdg-open script; null: none installed
    const char* why;
  } cases[] = {{nullptr, "xdg-open"}, {"exit 3", "exit status 3"}};
  for (const auto& c : cases) {
    FakeBin bin;
    bin.env.set("PATH", bin.dir.str());  // nothing but the stand-ins
    if (c.opener) bin.add("xdg-open", c.opener);
    App a;
    a.open("/home/u/build/logs/relay 1.log");
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(a.mu);
      return !a.later.empty();
    })) << c.why;
    runLater(a);
    EXPECT_EQ(a.msg.rfind("Could not open /home/u/build/logs/relay 1.log (", 0), 0u) << a.msg;
    EXPECT_NE(a.msg.find(c.why), std::string::npos) << a.msg;
  }
}

} // namespace
} // namespace kestro

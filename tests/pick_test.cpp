// The folder dialogs: a stand-in zenity answers, and the answer arrives
// through `later`.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app.h"
#include "support/fakebin.h"

namespace kestro {
namespace {

using testing::eventually;
using testing::FakeBin;
using testing::writeFile;

class Pick : public ::testing::Test {
 protected:
  scratchDir dir;
  FakeBin bin;
  App a;
  void SetUp() override {
    a.m.Repo = "owner/somegame";
    a.m.Game.Name = "Some Game";
    a.m.Game.Files = {"GAME.EXE", "A.DAT|B.DAT"};
    a.m.Play = "*.sh";
    a.st.Game = "/old";
    a.found = "The folder you chose before";
    writeFile(dir / "game/GAME.EXE", "");
    writeFile(dir / "game/B.DAT", "");
  }
  // Lets zenity answer with script and runs the dialog. When an answer is
  // expected, waits for it and runs what was handed over; otherwise waits for
  // the stand-in to end and checks that nothing was.
  void answer(const std::string& script, void (App::*choose)(), bool expected = true) {
    std::string mark = dir / "ended";
    std::filesystem::remove(mark);
    bin.add("zenity", "trap 'touch \"" + mark + "\"' EXIT\n" + script);
    (a.*choose)();
    auto handed = [&] {
      std::lock_guard lock(a.mu);
      return !a.later.empty();
    };
    if (expected) {
      ASSERT_TRUE(eventually(handed)) << script;
    } else {
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(mark); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_FALSE(handed()) << script;
    }
    std::vector<std::function<void()>> todo;
    {
      std::lock_guard lock(a.mu);
      todo.swap(a.later);
    }
    for (auto& f : todo) f();
  }
};

TEST_F(Pick, GameFolderChosen) {
  // The title reaches the dialog, and trailing separators go.
  answer("[ \"$3\" = '--title=The folder Some Game is installed in' ] || exit 9\necho '  " + dir / "game" +
             "//  '",
         &App::chooseGame);
  EXPECT_EQ(a.st.Game, dir / "game");
  EXPECT_EQ(a.found, "Chosen by you");
  EXPECT_EQ(a.msg, "");
}

TEST_F(Pick, FolderWithoutTheGameIsRefused) {
  answer("echo " + dir.str(), &App::chooseGame);
  EXPECT_EQ(a.msg, "That folder has no GAME.EXE and A.DAT or B.DAT. Pick the one the game is installed in.");
  EXPECT_EQ(a.st.Game, "/old");
  EXPECT_EQ(a.found, "The folder you chose before");
}

TEST_F(Pick, CancelAndFailureChangeNothing) {
  for (const char* script : {"echo '   '", "exit 1", "echo " "/somewhere; exit 1"}) {
    answer(script, &App::chooseGame, false);
    EXPECT_EQ(a.st.Game, "/old");
    EXPECT_EQ(a.msg, "");
  }
}

TEST_F(Pick, BuildRootChosenFindsLaunchers) {
  writeFile(dir / "root/somegame/Play.sh", "");
  answer("echo " + dir / "root/", &App::chooseRoot);
  EXPECT_EQ(a.st.Root, dir / "root");
  EXPECT_EQ(a.launchers, std::vector<std::string>{dir / "root/somegame/Play.sh"});
  // A single character stays whole.
  answer("echo /", &App::chooseRoot);
  EXPECT_EQ(a.st.Root, "/");
}

// A folder whose name is not UTF-8 is not taken, as the game folder nor as
// the build root: saved as text, it would name another folder at the next
// start.
TEST_F(Pick, AFolderNamedWithBytesThatAreNotTextIsRefused) {
  const std::string odd = dir / "game\xff";
  writeFile(odd + "/GAME.EXE", "");
  writeFile(odd + "/B.DAT", "");
  a.st.Root = dir / "root";
  for (void (App::*choose)() : {&App::chooseGame, &App::chooseRoot}) {
    a.msg.clear();
    answer("echo '" + odd + "'", choose);
    EXPECT_EQ(a.msg, notTextName);
  }
  EXPECT_EQ(a.st.Game, "/old");
  EXPECT_EQ(a.st.Root, dir / "root");
}

// A dialog whose thread cannot start ends as a dialog closed without a choice:
// nothing, and no message.
TEST_F(Pick, NoThreadIsNoDialog) {
  // Threads count as processes of their user; root is never refused one.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user that may start no thread";
  GTEST_FLAG_SET(death_test_style, "fast");
  const rlimit none{0, 0};
  EXPECT_EXIT(
      {
        if (setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) _exit(3);
        a.chooseGame();
        std::lock_guard lock(a.mu);
        _exit(a.msg.empty() && a.later.empty() && a.st.Game == "/old" ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestro

// Folders whose names leave the ANSI code page (a letter with an umlaut, CJK
// names) and hold spaces, for the configuration folder, the build root and the
// game folder: the state file, the log and the game are found where the user's
// folders really are. The roaming application-data folder is moved through the
// registry value Windows reads it from.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app.h"
#include "os/fs.h"
#include "log.h"
#include "os/paths.h"
#include "support/appdata_windows.h"
#include "support/env.h"
#include "support/scratch_dir.h"
#include "os/wide_windows.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

using testing::movedAppData;

// The whole file at p.
std::string slurp(const fs::path& p) { return testing::readFile(pathText(p)); }

TEST(FoldersWindows, StateLogAndGameInFoldersOutsideTheCodePage) {
  const std::wstring names[] = {L"Spiele \u00c4", L"\u6e38\u620f \u30d5\u30a9\u30eb\u30c0", L"two words"};
  for (const std::wstring& name : names) {
    SCOPED_TRACE(narrow(name));
    scratchDir d;
    // Every expected path is made from UTF-16 here, never from the code under test.
    const fs::path base = d.root / name;
    const fs::path appData = base / L"AppData";
    fs::create_directories(appData);
    movedAppData moved(appData.wstring());
    ASSERT_EQ(configDir(), narrow(appData.wstring()));

    manifest m;
    m.Repo = "owner/somegame";
    m.Game.Files = {"GAME.EXE"};
    const fs::path game = base / (L"Spiel " + name);
    fs::create_directories(game);
    std::ofstream(game / L"GAME.EXE") << "";

    // The saved game folder and build root come back from the state file.
    App a;
    a.load(m);
    a.st.Game = narrow(game.wstring());
    a.st.Root = narrow((base / (L"Bau " + name)).wstring());
    a.save();
    const fs::path stateFile = appData / L"kestro-launcher" / L"somegame.json";
    ASSERT_TRUE(fs::exists(stateFile)) << a.stPath;
    App b;
    b.load(m);
    EXPECT_EQ(b.st.Game, a.st.Game);
    EXPECT_EQ(b.st.Root, a.st.Root);
    EXPECT_EQ(b.found, "The folder you chose before");

    // A game inside the build folder below that root is found there.
    fs::remove_all(game);
    const fs::path inBuild = base / (L"Bau " + name) / L"somegame" / L"game";
    fs::create_directories(inBuild);
    std::ofstream(inBuild / L"GAME.EXE") << "";
    App c;
    c.load(m);
    EXPECT_EQ(c.st.Game, narrow(inBuild.wstring()));
    EXPECT_EQ(c.found, "Already in the build folder");

    // The log lands in the same folder.
    EXPECT_EQ(logPath(), narrow((appData / L"kestro-launcher" / L"launcher.log").wstring()));
    note("record in %s", narrow(name).c_str());
    EXPECT_TRUE(slurp(appData / L"kestro-launcher" / L"launcher.log").ends_with("record in " + narrow(name) + "\n"));
  }
}

} // namespace
} // namespace kestro

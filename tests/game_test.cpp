#include <cstdlib>

#include <gtest/gtest.h>

#include "manifest.h"
#include "support/scratch_dir.h"

namespace kestro {
namespace {

manifest withFiles(std::vector<std::string> files) {
  manifest m;
  m.Game.Files = std::move(files);
  return m;
}

TEST(GameRule, IsGame) {
  scratchDir d;
  d.file("RELAY.EXE");
  d.file("RELAY.DAT");
  EXPECT_FALSE(withFiles({}).isGame(""));
  EXPECT_TRUE(withFiles({}).isGame(d.path("missing")));  // no requirement: any folder counts
  EXPECT_FALSE(withFiles({"RELAY.EXE"}).isGame(d.path("missing")));
  EXPECT_TRUE(withFiles({"RELAY.EXE", "*.dat"}).isGame(d.path()));
  EXPECT_FALSE(withFiles({"RELAY.EXE", "RELAY.CFG"}).isGame(d.path()));
  // A rule is a file inside the folder, even written as an absolute path.
  EXPECT_FALSE(withFiles({"/bin/sh"}).isGame(d.path()));
  EXPECT_FALSE(withFiles({"../" + d.root.filename().string() + "/RELAY.EXE"}).isGame(d.path("missing")));
  d.file("bin/sh");
  EXPECT_TRUE(withFiles({"/bin/sh"}).isGame(d.path()));
}

TEST(GameRule, FilesText) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"GAME.EXE|game.exe"}, "GAME.EXE"},
      {{"A.EXE|B.EXE", "C.DAT"}, "A.EXE or B.EXE and C.DAT"},
      {{"*.exe|A.EXE|a.exe|*.EXE", "X|x", "x"}, "*.exe or A.EXE and X and x"},
  };
  for (const auto& [files, want] : cases) EXPECT_EQ(withFiles(files).filesText(), want);
}

// HOME pointed at a fresh folder for the Steam look-ups, restored afterwards.
struct GameSteam : ::testing::Test {
  scratchDir d;
  std::optional<std::string> oldHome;

  void SetUp() override {
    if (const char* h = std::getenv("HOME")) oldHome = h;
    setenv("HOME", d.path().c_str(), 1);
  }
  void TearDown() override {
    if (oldHome) {
      setenv("HOME", oldHome->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  // A native Steam whose library file lists a Windows path and a second
  // library; a Flatpak Steam with no library file.
  void libraries() {
    d.file(".steam/steam/steamapps/libraryfolders.vdf",
           "\"libraryfolders\"\n{\n"
           "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\\\\\"\n\t\t\"label\"\t\t\"\"\n\t}\n"
           "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + d.path("lib2") + "\"\n\t}\n"
           "\t\"2\"\n\t{\n\t\t\"path\" \"" + d.path(".steam/steam") + "\"\n\t}\n}\n");
    d.dir(".var/app/com.valvesoftware.Steam/.local/share/Steam");
  }
};

TEST_F(GameSteam, Libraries) {
  EXPECT_EQ(steamLibraries(), std::vector<std::string>{});
  libraries();
  // Backslash pairs halved, the listed paths not checked, repeats kept; the
  // Flatpak folder counts though it has no library file.
  EXPECT_EQ(steamLibraries(), (std::vector<std::string>{
                                  d.path(".steam/steam"),
                                  "D:\\SteamLibrary\\",
                                  d.path("lib2"),
                                  d.path(".steam/steam"),
                                  d.path(".var/app/com.valvesoftware.Steam/.local/share/Steam"),
                              }));
}

TEST_F(GameSteam, FindGame) {
  libraries();
  manifest m = withFiles({"RELAY.EXE"});
  m.Game.Steam = "Relay";
  m.Game.Registry = {"HKLM\\SOFTWARE\\Relay\\Path"};  // nothing to read off Windows
  EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{}));

  d.dir(".steam/steam/steamapps/common/Relay");  // a folder without the game
  d.file("lib2/steamapps/common/Relay/RELAY.EXE");
  const std::string found = d.path("lib2/steamapps/common/Relay");
  EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{found, "Found in your Steam library"}));

  // The first library that holds it wins.
  d.file(".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/common/Relay/RELAY.EXE");
  EXPECT_EQ(m.findGame().first, found);
}

TEST_F(GameSteam, NoSteamNameSkipsTheLibraries) {
  libraries();
  // With no files required, a search would take "common" itself as the game.
  manifest m;
  EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{}));
  m.Game.Steam = "Relay";
  EXPECT_EQ(m.findGame().second, "Found in your Steam library");
}

} // namespace
} // namespace kestro

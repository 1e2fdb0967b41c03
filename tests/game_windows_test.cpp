// Finding the game on Windows: install folders in registry values written by
// reg.exe, and the Steam libraries of the Steam install the registry names,
// also in folders outside the ANSI code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "manifest.h"
#include "support/reg_windows.h"
#include "support/scratch_dir.h"
#include "os/wide_windows.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::reg;

struct GameWindows : ::testing::Test {
  scratchDir d;
  manifest m;
  void SetUp() override {
    m.Game.Files = {"GAME.EXE", "*.pak"};
    m.Game.Registry = {R"(HKCU\Software\KestroGame\Missing)", R"(HKCU\Software\KestroGame\InstallPath)"};
    m.Game.Steam = "Spiel \xc3\x84";
  }
  void TearDown() override {
    reg(LR"(delete HKCU\Software\KestroGame /f)");
    reg(LR"(delete HKCU\Software\Valve\Steam /f)");
  }
  // Makes the game's files in dir; its path as text.
  std::string game(const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / L"game.exe") << "";
    std::ofstream(dir / L"Main.PAK") << "";
    return narrow(dir.wstring());
  }
};

TEST_F(GameWindows, FromTheRegistryWithATrailingBackslash) {
  const std::string dir = game(d.root / L"Spiele \u00c4 \u6e38\u620f");
  ASSERT_TRUE(reg(L"add HKCU\\Software\\KestroGame /v InstallPath /t REG_SZ /d \"" + widen(dir) + L"\\\\\" /f"));
  EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{dir, "Found on this computer"}));
  // A value naming a folder without the game is passed over.
  fs::remove(fs::path(widen(dir)) / L"game.exe");
  EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{}));
}

TEST_F(GameWindows, FromASteamLibraryTheRegistryLeadsTo) {
  // Steam's own folder, named by the registry, lists a second library with
  // doubled backslashes; the game is in that one.
  const fs::path steam = d.root / L"Steam \u00c4";
  const fs::path library = d.root / L"Bibliothek \u6e38\u620f";
  fs::create_directories(steam / L"steamapps");
  std::string lib = narrow(library.wstring()), doubled;
  for (char c : lib) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
  std::ofstream(steam / L"steamapps" / L"libraryfolders.vdf", std::ios::binary)
      << "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" << doubled << "\"\n\t}\n}\n";
  const std::string dir = game(library / L"steamapps" / L"common" / L"Spiel \u00c4");
  ASSERT_TRUE(reg(L"add HKCU\\Software\\Valve\\Steam /v SteamPath /t REG_SZ /d \"" + steam.wstring() + L"\" /f"));
  EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{dir, "Found in your Steam library"}));
}

} // namespace
} // namespace kestro

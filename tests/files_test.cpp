#include "files.h"
#include "os/fs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app.h"
#include "log.h"
#include "support/env.h"
#include "support/scratch_dir.h"

namespace kestro {
namespace {

// Setup.exe B.EXE [ab.exe sub/inner.dat, and the folders Data.exe/ and Only.exe/
struct FilesRule : ::testing::Test {
  scratchDir d;
  void SetUp() override {
    for (const char* f : {"Setup.exe", "B.EXE", "[ab.exe", "sub/inner.dat"}) d.file(f);
    d.dir("Data.exe");
    d.dir("Only.exe");
  }
};

TEST_F(FilesRule, FileAndFolderTests) {
  std::filesystem::create_directory_symlink(d.root / "sub", d.root / "linkdir");
  std::filesystem::create_symlink(d.root / "B.EXE", d.root / "linkfile");
  std::filesystem::create_symlink(d.root / "gone", d.root / "dangling");
  struct kindCase {
    std::string path;
    bool dir, file;
  };
  const kindCase cases[] = {
      {d.path("B.EXE"), false, true},    {d.path("sub"), true, false},
      {d.path("linkdir"), true, false},  {d.path("linkfile"), false, true},
      {d.path("dangling"), false, false}, {d.path("missing"), false, false},
      {d.path("B.EXE/x"), false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDir(c.path), c.dir) << c.path;
    EXPECT_EQ(fileExists(c.path), c.file) << c.path;
  }
}

TEST_F(FilesRule, HasFile) {
  const std::pair<const char*, bool> cases[] = {
      {"Setup.exe", true},
      {"sub/inner.dat", true},   // a plain relative path
      {"sub", false},            // a folder is not a file
      {"Data.exe", false},
      {"*.EXE", true},           // pattern and names compared in lower case
      {"s?tup.[E]XE", true},
      {"D*.exe", false},         // only the folder Data.exe matches
      {"o*", false},
      {"*.dat", false},          // subfolders are not searched
      {"[ab.exe", false},        // malformed, though a file of that name exists
      {"A.EXE|B.EXE", true},     // B.EXE alone satisfies it
      {"A.EXE||", false},        // empty alternatives test the folder itself as a file
      {"|", false},
      {"", false},
      {"A.EXE|*.dat|[a|B.EXE", true},  // a malformed alternative spoils no other
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(hasFile(d.path(), f), want) << f;

  // An empty alternative holds when dir is itself a file.
  EXPECT_TRUE(hasFile(d.path("Setup.exe"), "A.EXE|"));
  EXPECT_FALSE(hasFile(d.path("missing"), "*.exe"));
  EXPECT_FALSE(hasFile("", "*.exe"));
}

// Folders the program makes are 0755 whatever the umask: the log's, the
// state's and the desktop entries', with every parent it had to make.
TEST(Folders, MadeWithMode0755) {
  scratchDir d;
  testing::Env env;
  const mode_t old = umask(002);
  auto mode = [&](const std::string& rel) {
    return std::filesystem::status(d / rel).permissions() & std::filesystem::perms::all;
  };
  const auto want = std::filesystem::perms(0755);

  d.dir("keep");
  std::filesystem::permissions(d / "keep", std::filesystem::perms(0700));
  makeDirs(d / "keep/a/b");
  EXPECT_EQ(mode("keep/a"), want);
  EXPECT_EQ(mode("keep/a/b"), want);
  EXPECT_EQ(mode("keep"), std::filesystem::perms(0700));  // an existing folder is left alone

  env.set("XDG_CONFIG_HOME", d / "config");
  (void)logPath();
  EXPECT_EQ(mode("config"), want);
  EXPECT_EQ(mode("config/kestro-launcher"), want);

  App a;
  a.stPath = d / "state/kestro-launcher/somegame.json";
  a.save();
  EXPECT_EQ(mode("state"), want);
  EXPECT_EQ(mode("state/kestro-launcher"), want);

  env.set("HOME", d / "home");
  env.set("PATH", d / "no-programs");  // no xdg-user-dir: the applications folder only
  a.m.Repo = "owner/somegame";
  a.launchers = {d / "build/Play.sh"};
  a.desktop();
  for (const char* f : {"home", "home/.local", "home/.local/share", "home/.local/share/applications"})
    EXPECT_EQ(mode(f), want) << f;
  umask(old);
}

} // namespace
} // namespace kestro

#include "files.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kestro

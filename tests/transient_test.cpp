// Held files and folders: a sweep takes only what no process holds, and
// removeHeld takes every held one, a folder with its files.
#include "os/transient.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/env.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

// A file or folder as temporary ones are made: for this user alone.
void made(const scratchDir& dir, const std::string& rel, bool folder = false) {
  if (folder) {
    dir.file(rel + "/0", "x");
    dir.file(rel + "/1", "y");
  } else {
    dir.file(rel, "x");
  }
  fs::permissions(dir / rel, folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Transient, SweepTakesOnlyWhatNoOneHolds) {
  scratchDir dir;
  made(dir, "kestro-held01.zip");
  made(dir, "kestro-left01.zip");
  made(dir, ".kestro-unpack-42", true);
  made(dir, ".kestro-unpack-43", true);
  made(dir, "kestro-long001.zip");  // seven letters and digits
  made(dir, "kestro-a.b.zip");
  dir.file("kestro-shared.zip", "others may read it");
  fs::permissions(dir / "kestro-shared.zip", fs::perms(0644));
  fs::create_symlink(dir / "kestro-left01.zip", dir / "kestro-link01.zip");

  auto file = hold(dir / "kestro-held01.zip");
  auto folder = hold(dir / ".kestro-unpack-43");
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(folder) << folder.error().text();
  sweep(dir.str(), "kestro-", 6, ".zip");
  sweep(dir.str(), ".kestro-unpack-", 9, "");
  EXPECT_FALSE(fs::exists(dir / "kestro-left01.zip"));
  EXPECT_FALSE(fs::exists(dir / ".kestro-unpack-42"));
  for (const char* kept : {"kestro-held01.zip", ".kestro-unpack-43", "kestro-long001.zip", "kestro-a.b.zip",
                           "kestro-shared.zip"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(dir / "kestro-link01.zip"));

  // Once let go, they are leftovers like any other.
  letGo(*file);
  letGo(*folder);
  sweep(dir.str(), "kestro-", 6, ".zip");
  sweep(dir.str(), ".kestro-unpack-", 9, "");
  EXPECT_FALSE(fs::exists(dir / "kestro-held01.zip"));
  EXPECT_FALSE(fs::exists(dir / ".kestro-unpack-43"));
}

TEST(Transient, RemoveHeldTakesWhatIsHeldOnly) {
  scratchDir dir;
  made(dir, "archive");
  made(dir, "staging", true);
  made(dir, "let-go");
  auto a = hold(dir / "archive");
  auto s = hold(dir / "staging");
  auto g = hold(dir / "let-go");
  ASSERT_TRUE(a && s && g);
  letGo(*g);
  removeHeld();
  EXPECT_FALSE(fs::exists(dir / "archive"));
  EXPECT_FALSE(fs::exists(dir / "staging"));
  EXPECT_TRUE(fs::exists(dir / "let-go"));
  letGo(*a);
  letGo(*s);
}

TEST(Transient, HoldingWhatIsGoneFails) {
  scratchDir dir;
  EXPECT_FALSE(hold(dir / "missing"));
}

} // namespace
} // namespace kestro

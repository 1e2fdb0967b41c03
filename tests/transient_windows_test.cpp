// Held files and folders on Windows: a held file is deleted by the system
// when its holder ends, however it ends; a held folder stays for the next
// sweep, which takes only what no process holds and no writer has open.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "os/rawfile.h"
#include "os/transient.h"
#include "support/run_windows.h"
#include "support/scratch_dir.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

// A file, or a folder with two files, as a download or an unpacking leaves it.
void made(const scratchDir& dir, const std::string& rel, bool folder = false) {
  if (folder) {
    dir.file(rel + "/0", "x");
    dir.file(rel + "/1", "y");
  } else {
    dir.file(rel, "x");
  }
}

// With KESTRO_HOLD_CHILD naming a folder, this program holds the file
// "kestro-child1.zip" and the folder ".kestro-unpack-1" in it, says so with
// "ready", and waits to be killed; it never reaches the tests.
const bool holdChild = [] {
  const std::wstring at = getenvW(L"KESTRO_HOLD_CHILD");
  if (at.empty()) return false;
  const std::string dir = narrow(at);
  const bool held = hold(dir + "\\kestro-child1.zip") && hold(dir + "\\.kestro-unpack-1");
  std::ofstream(fs::path(at) / L"ready") << (held ? "held" : "failed");
  for (;;) Sleep(1000);
}();

TEST(TransientWindows, SweepTakesOnlyWhatNoOneHolds) {
  scratchDir dir;
  made(dir, "kestro-held01.zip");
  made(dir, "kestro-left01.zip");
  made(dir, "kestro-write1.zip");
  made(dir, ".kestro-unpack-42", true);
  made(dir, ".kestro-unpack-43", true);
  made(dir, "kestro-long001.zip");  // seven letters and digits
  made(dir, "kestro-a.b.zip");

  auto file = hold(dir / "kestro-held01.zip");
  auto folder = hold(dir / ".kestro-unpack-43");
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(folder) << folder.error().text();
  // A download still writing, before it holds its file.
  HANDLE writer = CreateFileW((dir.root / L"kestro-write1.zip").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  sweep(dir.str(), "kestro-", 6, ".zip");
  sweep(dir.str(), ".kestro-unpack-", 9, "");
  EXPECT_FALSE(fs::exists(dir / "kestro-left01.zip"));
  EXPECT_FALSE(fs::exists(dir / ".kestro-unpack-42"));
  for (const char* kept : {"kestro-held01.zip", "kestro-write1.zip", ".kestro-unpack-43", "kestro-long001.zip",
                           "kestro-a.b.zip"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  // The download's own calls go on meanwhile: reading the held file, and
  // removing it when done.
  const int reading = raw::openRead(dir / "kestro-held01.zip");
  EXPECT_GE(reading, 0);
  raw::closeFile(reading);
  CloseHandle(writer);

  // Once let go, the file is gone and the folder is a leftover like any other.
  letGo(*file);
  letGo(*folder);
  EXPECT_FALSE(fs::exists(dir / "kestro-held01.zip"));
  sweep(dir.str(), ".kestro-unpack-", 9, "");
  EXPECT_FALSE(fs::exists(dir / ".kestro-unpack-43"));
}

TEST(TransientWindows, AKilledHoldersFileGoesAndItsFolderIsSwept) {
  scratchDir dir;
  made(dir, "kestro-child1.zip");
  made(dir, ".kestro-unpack-1", true);
  bool held = false;
  testing::runExe(testing::self(), L"", {L"KESTRO_HOLD_CHILD=" + dir.root.wstring()}, [&](HANDLE) {
    for (int i = 0; i < 200 && !fs::exists(dir / "ready"); ++i) Sleep(50);
    held = slurp(dir.root / L"ready") == "held";
    // While it lives, no sweep takes what it holds.
    sweep(dir.str(), "kestro-", 6, ".zip");
    sweep(dir.str(), ".kestro-unpack-", 9, "");
    EXPECT_TRUE(fs::exists(dir / "kestro-child1.zip"));
    EXPECT_TRUE(fs::exists(dir / ".kestro-unpack-1"));
  });
  ASSERT_TRUE(held);
  // Killed: the system deleted the file with its last handle.
  EXPECT_FALSE(fs::exists(dir / "kestro-child1.zip"));
  sweep(dir.str(), ".kestro-unpack-", 9, "");
  EXPECT_FALSE(fs::exists(dir / ".kestro-unpack-1"));
}

TEST(TransientWindows, RemoveHeldTakesWhatIsHeld) {
  scratchDir dir;
  made(dir, "archive");
  made(dir, "staging", true);
  made(dir, "let-go");
  auto a = hold(dir / "archive");
  auto s = hold(dir / "staging");
  ASSERT_TRUE(a && s);
  removeHeld();
  // The folder's files at once; the names held go with the holds.
  EXPECT_FALSE(fs::exists(dir / "staging/0"));
  EXPECT_FALSE(fs::exists(dir / "staging/1"));
  letGo(*a);
  letGo(*s);
  EXPECT_FALSE(fs::exists(dir / "archive"));
  EXPECT_FALSE(fs::exists(dir / "staging"));
  EXPECT_TRUE(fs::exists(dir / "let-go"));
}

} // namespace
} // namespace kestro

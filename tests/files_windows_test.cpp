// The file layer on Windows as users' machines have it: reparse points that
// are no links (a sync client's placeholders), files that antivirus holds for
// a moment, and the unpacking walk's hold on its folders.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "os/atomic.h"
#include "os/below.h"
#include "os/handle_windows.h"
#include "os/wide_windows.h"
#include "support/scratch_dir.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

// The whole file at the wide path p, "" when it can't be read.
std::string slurp(const std::wstring& p) {
  Handle h(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  std::string s;
  char buf[4096];
  DWORD got = 0;
  while (h.h && ReadFile(h.h, buf, sizeof buf, &got, nullptr) && got > 0) s.append(buf, got);
  return s;
}

TEST(FilesWindows, OnlyNameSurrogatesAreLinks) {
  const std::pair<DWORD, bool> tags[] = {
      {IO_REPARSE_TAG_SYMLINK, true},      {IO_REPARSE_TAG_MOUNT_POINT, true},  // a junction
      {0xA000001D, true},                  // a symbolic link of the Linux subsystem
      {0x9000001A, false},                 // a cloud file's placeholder
      {0x9000601A, false},                 // ... of one sync provider
      {0x80000013, false},                 // a deduplicated file
      {0x80000021, false},                 // OneDrive's own
      {0x80000017, false},                 // a compressed system file
      {0x8000001B, false},                 // an app's execution alias
  };
  for (const auto& [tag, link] : tags) EXPECT_EQ(linkTag(tag), link) << std::hex << tag;
}

TEST(FilesWindows, RefusalsThatPass) {
  const std::pair<DWORD, bool> errors[] = {
      {ERROR_SHARING_VIOLATION, true}, {ERROR_ACCESS_DENIED, true},    {ERROR_LOCK_VIOLATION, true},
      {ERROR_FILE_NOT_FOUND, false},   {ERROR_PATH_NOT_FOUND, false},  {ERROR_DISK_FULL, false},
      {ERROR_ALREADY_EXISTS, false},   {ERROR_FILENAME_EXCED_RANGE, false},
  };
  for (const auto& [err, passes] : errors) EXPECT_EQ(passing(err), passes) << err;
}

// A file held open without delete sharing, as a scanner does, is replaced
// once it is let go.
TEST(FilesWindows, AReplaceWaitsForAFileHeldBriefly) {
  scratchDir d;
  d.file("state.json", "old");
  const std::wstring p = widen(d / "state.json");
  HANDLE held = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    CloseHandle(held);
  });
  auto w = writeAtomic(d / "state.json", "new", fs::perms::owner_read | fs::perms::owner_write);
  release.join();
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(slurp(p), "new");
}

// The folders the walk holds can't be renamed meanwhile.
TEST(FilesWindows, HeldFoldersAreNotRenamed) {
  scratchDir d;
  auto b = openBelow(d / "dest");
  ASSERT_TRUE(b) << b.error().text();
  auto made = b->folder("a/b");
  ASSERT_TRUE(made && *made);
  EXPECT_FALSE(MoveFileExW(widen(d / "dest/a").c_str(), widen(d / "dest/moved").c_str(), 0));
  EXPECT_FALSE(MoveFileExW(widen(d / "dest/a/b").c_str(), widen(d / "dest/a/moved").c_str(), 0));
  *b = below();
  EXPECT_TRUE(MoveFileExW(widen(d / "dest/a").c_str(), widen(d / "dest/moved").c_str(), 0));
}

} // namespace
} // namespace kestro

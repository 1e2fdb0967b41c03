// The file layer on Windows as users' machines have it: paths past 260
// characters, reparse points that are no links (a sync client's
// placeholders), files that antivirus holds for a moment, and the unpacking
// walk's hold on its folders.
#include <windows.h>

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fetch.h"
#include "os/atomic.h"
#include "os/below.h"
#include "os/rawfile.h"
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

// Wine takes paths past 260 characters in any form, Windows only in the long
// one: the form itself is checked here.
TEST(FilesWindows, LongPathsTakeTheLongForm) {
  const std::string a(150, 'a'), b(150, 'b');
  const struct {
    std::string in;
    std::wstring want;
  } cases[] = {
      {"C:\\games\\short", L"C:\\games\\short"},
      {"C:\\x\\" + a + "/" + b, L"\\\\?\\C:\\x\\" + widen(a) + L"\\" + widen(b)},
      {"C:\\x\\" + a + "\\.\\skip\\..\\" + b, L"\\\\?\\C:\\x\\" + widen(a) + L"\\" + widen(b)},
      {"\\\\server\\share\\" + a + "\\" + b, L"\\\\?\\UNC\\server\\share\\" + widen(a) + L"\\" + widen(b)},
      {"\\\\?\\C:\\" + a + "\\" + b, L"\\\\?\\C:\\" + widen(a) + L"\\" + widen(b)},
  };
  for (const auto& c : cases) EXPECT_EQ(widePath(c.in), c.want) << c.in;
}

// The form every name below a folder takes: always the long one, with the
// last name as written, never the device a classic path would make of it.
TEST(FilesWindows, NamesBelowAFolderTakeTheLongForm) {
  const struct {
    std::string in;
    std::wstring want;
  } cases[] = {
      {"C:\\src\\aux.c", L"\\\\?\\C:\\src\\aux.c"},
      {"C:/src/con.h", L"\\\\?\\C:\\src\\con.h"},
      {"C:\\src\\NUL", L"\\\\?\\C:\\src\\NUL"},
      {"C:\\src\\lpt1\\x.c", L"\\\\?\\C:\\src\\lpt1\\x.c"},
      {"C:\\src\\a\\.\\..\\b\\", L"\\\\?\\C:\\src\\b"},
      {"C:\\games\\short", L"\\\\?\\C:\\games\\short"},
      {"C:\\", L"\\\\?\\C:\\"},
      {"\\\\server\\share\\x\\aux", L"\\\\?\\UNC\\server\\share\\x\\aux"},
      {"\\\\?\\C:\\aux", L"\\\\?\\C:\\aux"},
  };
  for (const auto& c : cases) EXPECT_EQ(longPath(c.in), c.want) << c.in;
}

// Entries named like devices, common in trees made on other systems, are
// unpacked as files, and the tree is removed again.
TEST(FilesWindows, EntriesNamedLikeDevicesAreFiles) {
  scratchDir d;
  int err = 0;
  zip_t* za = zip_open((d / "a.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  const char* names[] = {"aux.c", "src/con.h", "src/nul.txt", "com1.log"};
  for (const char* n : names)
    zip_file_add(za, (std::string("top/") + n).c_str(), zip_source_buffer(za, n, std::strlen(n), 0), ZIP_FL_ENC_UTF_8);
  ASSERT_EQ(zip_close(za), 0);

  auto r = unzip(d / "a.zip", d / "tree");
  ASSERT_TRUE(r) << r.error().text();
  for (const char* n : names) EXPECT_EQ(slurp(longPath(d / (std::string("tree/") + n))), n) << n;
  raw::removeTree(d / "tree");
  EXPECT_EQ(GetFileAttributesW(longPath(d / "tree").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Unpacking and the state file's replace below a folder whose paths pass 260
// characters.
TEST(FilesWindows, PathsPastTheClassicLimit) {
  scratchDir d;
  const std::string deep = d / (std::string(120, 'a') + "/" + std::string(100, 'b') + " \xc3\x84");
  const std::string entry = std::string(80, 'c') + "/" + std::string(60, 'd') + ".txt";
  ASSERT_GT(deep.size() + entry.size(), 300u);

  int err = 0;
  zip_t* za = zip_open((d / "a.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  const std::string data = "deep";
  zip_file_add(za, ("top/" + entry).c_str(), zip_source_buffer(za, data.data(), data.size(), 0), ZIP_FL_ENC_UTF_8);
  ASSERT_EQ(zip_close(za), 0);

  auto r = unzip(d / "a.zip", deep);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(slurp(widePath(deep + "\\" + entry)), "deep");

  const std::string state = deep + "\\" + std::string(80, 'c') + "\\" + std::string(90, 's') + ".json";
  auto w = writeAtomic(state, "{}", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(w) << w.error().text();
  w = writeAtomic(state, "{\"a\":1}", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(slurp(widePath(state)), "{\"a\":1}");

  // The scratch folder's removal can't reach so deep: the tree goes first.
  raw::removeTree(d / std::string(120, 'a'));
  EXPECT_FALSE(fs::exists(fs::path(widePath(d / std::string(120, 'a')))));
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

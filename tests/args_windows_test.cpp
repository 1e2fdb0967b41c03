// What the program prints about its command line, on a console of its own:
// every character arrives, whatever the console's code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "os/args.h"
#include "os/wide_windows.h"
#include "support/run_windows.h"
#include "support/scratch_dir.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

const std::string printed = "J\xc3\xb6rg \xd0\x96 \xe6\xb8\xb8\xe6\x88\x8f";  // Jörg Ж 游戏

// With KESTRO_CONSOLE_CHILD naming a file, this program prints the text on a
// console of its own, as it prints -help there, and writes what the console
// shows to that file; it never reaches the tests.
const bool consoleChild = [] {
  const std::wstring out = getenvW(L"KESTRO_CONSOLE_CHILD");
  if (out.empty()) return false;
  FreeConsole();
  AllocConsole();
  (void)std::freopen("CONOUT$", "w", stdout);
  printText(false, printed + "\n");
  HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(con, &info);
  // The row above the cursor holds the line printed.
  wchar_t row[64]{};
  DWORD got = 0;
  const COORD at{0, static_cast<SHORT>(info.dwCursorPosition.Y > 0 ? info.dwCursorPosition.Y - 1 : 0)};
  ReadConsoleOutputCharacterW(con, row, 64, at, &got);
  std::wstring shown(row, got);
  while (!shown.empty() && shown.back() == L' ') shown.pop_back();
  std::ofstream(fs::path(out), std::ios::binary) << narrow(shown);
  ExitProcess(0);
}();

TEST(ArgsWindows, TextOnAConsoleKeepsEveryCharacter) {
  if (testing::underWine()) GTEST_SKIP() << "under Wine 8 the new console's screen reads back empty";
  scratchDir d;
  const fs::path shown = d.root / L"shown.txt";
  auto r = testing::runExe(testing::self(), L"", {L"KESTRO_CONSOLE_CHILD=" + shown.wstring()});
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(testing::slurp(shown), printed);
}

} // namespace
} // namespace kestro

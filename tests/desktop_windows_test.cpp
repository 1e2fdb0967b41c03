// The desktop actions on Windows, in this process through the Shell's
// interfaces: shortcuts to launchers in folders outside the ANSI code page,
// read back through the same interfaces, and the folder picker shown beside a
// window and answered as a user would.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "app.h"
#include "desktop.h"
#include "support/appdata_windows.h"
#include "support/run_windows.h"
#include "support/scratch_dir.h"
#include "os/wide_windows.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

struct shortcut {
  std::wstring target, dir;
};

// What the shortcut file at lnk points at, read through the Shell's own
// interfaces.
shortcut readShortcut(const std::wstring& lnk) {
  shortcut s;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link)))) return s;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&file)))) {
    if (SUCCEEDED(file->Load(lnk.c_str(), STGM_READ))) {
      wchar_t buf[MAX_PATH];
      if (SUCCEEDED(link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH))) s.target = buf;
      if (SUCCEEDED(link->GetWorkingDirectory(buf, MAX_PATH))) s.dir = buf;
    }
    file->Release();
  }
  link->Release();
  return s;
}

struct comForTest {
  comForTest() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~comForTest() { CoUninitialize(); }
};

TEST(DesktopWindows, ShortcutsToLaunchersInAnyFolderReadBack) {
  comForTest com;
  scratchDir d;
  const std::string games = "Spiele \xc3\x9c \xe6\xb8\xb8\xe6\x88\x8f \xce\xa9 R&D,x";  // Spiele Ü 游戏 Ω R&D,x
  d.file(games + "/Play \xd0\x98\xd0\xb3\xd1\x80\xd0\xb0.cmd", "@echo off\r\n");    // Play Игра.cmd
  d.file(games + "/Go.bat", "@echo off\r\n");
  d.file("Launch.cmd", "@echo off\r\n");
  d.dir("Schreibtisch \xe6\xa1\x8c\xe9\x9d\xa2");
  testing::movedAppData desk((d.root / L"Schreibtisch \u684c\u9762").wstring(), L"Desktop");

  App a;
  a.launchers = {d / (games + "/Play \xd0\x98\xd0\xb3\xd1\x80\xd0\xb0.cmd"), d / (games + "/Go.bat"),
                 d / "Launch.cmd"};
  // Twice: the second time replaces the shortcuts of the first.
  for (int round = 0; round < 2; ++round) {
    a.desktop();
    EXPECT_EQ(a.msg, "The shortcuts are on your desktop.");
  }
  const std::wstring desktop = (d.root / L"Schreibtisch \u684c\u9762").wstring();
  const std::wstring folder = widen(d / games);
  const std::pair<std::wstring, shortcut> want[] = {
      {L"Play \u0418\u0433\u0440\u0430.lnk", {folder + L"\\Play \u0418\u0433\u0440\u0430.cmd", folder}},
      {L"Go.lnk", {folder + L"\\Go.bat", folder}},
      {L"Launch.lnk", {widen(d / "Launch.cmd"), d.root.wstring()}},
  };
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(desktop)) files += e.path().extension() == L".lnk";
  EXPECT_EQ(files, std::size(want));
  for (const auto& [name, s] : want) {
    const shortcut got = readShortcut(desktop + L"\\" + name);
    // Wine 8 reads a shortcut's target back through the ANSI code page
    // (letters outside it come back as "?"); the working folder it keeps whole.
    if (!testing::underWine()) {
      EXPECT_EQ(narrow(got.target), narrow(s.target)) << narrow(name);
    }
    EXPECT_EQ(narrow(got.dir), narrow(s.dir)) << narrow(name);
  }

  // A desktop that can't be written to: the reason names what failed.
  d.file("not a folder");
  desk.set((d.root / L"not a folder" / L"Desktop").wstring());
  a.desktop();
  EXPECT_TRUE(a.msg.starts_with("Could not make the shortcuts: ")) << a.msg;
}

// The picker's window, found by its title, once it is shown.
HWND dialogTitled(const std::wstring& title) {
  for (int i = 0; i < 200; ++i) {
    if (HWND w = FindWindowW(nullptr, title.c_str())) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// The picker's answer to come, from a thread of its own that is let go: a
// dialog that never closes must not hold the test.
std::future<std::string> ask(const std::string& title) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto f = answer->get_future();
  std::thread([answer, title] { answer->set_value(chooseFolder(title).value_or("")); }).detach();
  return f;
}

TEST(DesktopWindows, FolderPickerRunsBesideAndAnswers) {
  // Wine 8 on a machine without a display shows no window of the dialog's
  // title to answer.
  if (testing::underWine()) GTEST_SKIP() << "Wine 8 shows no folder dialog to answer here";
  scratchDir d;
  const std::string chosen = "Gew\xc3\xa4hlt \xe6\xb8\xb8\xe6\x88\x8f \xd0\x96";  // Gewählt 游戏 Ж
  d.dir(chosen);
  const std::string title = "Where to build it \xe2\x80\x94 \xc3\x9c";
  const std::wstring wtitle = widen(title);

  // Cancelled: nothing.
  auto cancelled = ask(title);
  HWND w = dialogTitled(wtitle);
  ASSERT_NE(w, nullptr) << "no dialog titled as asked";
  PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
  ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(cancelled.get(), "");

  // A folder typed into the name box and confirmed comes back whole.
  auto picked = ask(title);
  w = dialogTitled(wtitle);
  ASSERT_NE(w, nullptr);
  HWND edit = nullptr;
  for (int i = 0; i < 100 && !edit; ++i) {
    edit = FindWindowExW(w, nullptr, L"Edit", nullptr);
    if (!edit) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(edit, nullptr) << "the dialog has no name box";
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(widen(d / chosen).c_str()));
  PostMessageW(w, WM_COMMAND, IDOK, 0);
  auto answer = picked.wait_for(std::chrono::seconds(10));
  if (answer != std::future_status::ready) PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
  ASSERT_EQ(answer, std::future_status::ready);
  EXPECT_EQ(picked.get(), d / chosen);
}

} // namespace
} // namespace kestro

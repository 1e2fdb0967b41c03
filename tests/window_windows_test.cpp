// The window's messages from the system that SDL passes over, on a display
// (these run under Wine's own windows on a virtual display): the session's
// end closes the installer as its close button does, with a build stopped in
// the middle of its download; a display-scale change takes the size the
// system suggests; Explorer's taskbar button, made again, is told again.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app.h"
#include "support/appdata_windows.h"
#include "support/builds.h"
#include "support/run_windows.h"
#include "support/server.h"
#include "ui/hook.h"
#include "ui/window.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::runExe;
using testing::self;
using testing::slurp;

// With KESTRO_WINDOW_CHILD naming a folder, this program builds the sample
// kestro there, its download slow, with its window open, and never reaches
// the tests; the build log's path goes to "log.txt" in that folder.
const bool windowChild = [] {
  const std::wstring at = getenvW(L"KESTRO_WINDOW_CHILD");
  if (at.empty()) return false;
  const std::string dir = narrow(at);
  testsupport::loopback srv;
  demo::service svc;
  svc.padding = 8 << 20;
  svc.rate = 256 << 10;
  demo::sample(svc, KESTRO_DEMO_DIR);
  svc.mount(*srv.srv, "http://127.0.0.1");
  srv.start();
  auto m = testing::sampleManifest();
  auto a = std::make_unique<App>();
  testing::startBuild(*a, *m, srv.url(), dir + "\\game", dir + "\\root");
  std::ofstream(fs::path(at) / L"log.txt", std::ios::binary) << a->logPath;
  auto run = runWindow(*a);
  ExitProcess(run ? 3 : 4);
}();

// The top-level window of the process with id pid, once it shows.
HWND windowOf(DWORD pid) {
  struct search {
    DWORD pid;
    HWND found = nullptr;
  } s{pid};
  for (int i = 0; i < 300 && !s.found; ++i) {
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<search*>(p);
          DWORD owner = 0;
          GetWindowThreadProcessId(h, &owner);
          if (owner != s->pid || !IsWindowVisible(h) || GetWindow(h, GW_OWNER) != nullptr) return TRUE;
          s->found = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    if (!s.found) Sleep(50);
  }
  return s.found;
}

TEST(ShownWindows, TheSessionsEndStopsTheBuildAndEnds) {
  scratchDir d;
  d.dir("tmp");
  d.dir("App \xd0\x96");
  testing::movedAppData moved((d.root / L"App \u0416").wstring());
  testing::sampleGame(d, "game");
  const fs::path tmp = d.root / L"tmp";
  DWORD code = 0;
  bool agreed = false, ended = false, archiveSeen = false;
  runExe(self(), L"",
         {L"KESTRO_WINDOW_CHILD=" + d.root.wstring(), L"TMP=" + tmp.wstring(), L"TEMP=" + tmp.wstring(),
          L"DEMO_STEP_SECONDS=0"},
         [&](HANDLE p) {
           // Wine starts slowly: up to half a minute.
           for (int i = 0; i < 300 && !archiveSeen; ++i) {
             archiveSeen = !testing::tempArchives(pathText(tmp)).empty();
             if (!archiveSeen) Sleep(100);
           }
           HWND w = windowOf(GetProcessId(p));
           ASSERT_NE(w, nullptr);
           DWORD_PTR answer = 0;
           agreed = SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer) &&
                    answer == TRUE;
           SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &answer);
           ended = WaitForSingleObject(p, 10000) == WAIT_OBJECT_0;
           GetExitCodeProcess(p, &code);
         });
  EXPECT_TRUE(archiveSeen) << "the download never began";
  EXPECT_TRUE(agreed);
  EXPECT_TRUE(ended) << "the session's end left the installer running";
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(testing::tempArchives(pathText(tmp)), std::vector<std::string>{});
  const std::string log = slurp(fs::path(widen(slurp(d.root / L"log.txt"))));
  EXPECT_TRUE(testing::endsWithExit(log, "-2")) << log;
}

// The real program's window keeps its size, and its frame offers what it can
// do: the window menu and a minimise box, but no sizing border or maximise
// box, which would do nothing. (Wine keeps the styles the program set; how a
// real Windows draws the title bar for them only Windows shows.)
TEST(ShownWindows, FrameOffersNoMaximise) {
  scratchDir d;
  d.dir("App");
  testing::movedAppData moved((d.root / L"App").wstring());
  LONG_PTR style = 0;
  runExe(fs::path(KESTRO_BINARY), L"", {}, [&](HANDLE p) {
    HWND w = nullptr;
    // Wine starts slowly: up to half a minute.
    for (int i = 0; i < 2 && !w; ++i) w = windowOf(GetProcessId(p));
    ASSERT_NE(w, nullptr);
    style = GetWindowLongPtrW(w, GWL_STYLE);
  });
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0) << std::hex << style;
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)
      << std::hex << style;
}

// The system's scale set to 200 % (LogPixels 192) while it lives; programs
// started after read it (Wine does at once; Windows after the next sign-in).
struct systemScale200 {
  static constexpr const wchar_t* key = L"Control Panel\\Desktop";
  DWORD old = 0;
  bool had = false;
  systemScale200() {
    DWORD size = sizeof old;
    had = RegGetValueW(HKEY_CURRENT_USER, key, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &old, &size) == ERROR_SUCCESS;
    const DWORD dpi = 192;
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
  }
  ~systemScale200() {
    if (had) RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &old, sizeof old);
    else RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels");
  }
  systemScale200(const systemScale200&) = delete;
  systemScale200& operator=(const systemScale200&) = delete;
};

// At the display's own scale of 200 %, 900 x 580 units and the frame are
// taller than a 1920 x 1200 screen: the scale gives way, and the whole
// window, frame included, lies in the work area, as large as it allows.
TEST(ShownWindows, WindowFitsTheWorkAreaAtTheDisplaysScale) {
  scratchDir d;
  d.dir("App");
  testing::movedAppData moved((d.root / L"App").wstring());
  systemScale200 scale;
  RECT frame{}, client{}, work{};
  runExe(fs::path(KESTRO_BINARY), L"", {}, [&](HANDLE p) {
    HWND w = nullptr;
    // Wine starts slowly: up to half a minute.
    for (int i = 0; i < 2 && !w; ++i) w = windowOf(GetProcessId(p));
    ASSERT_NE(w, nullptr);
    Sleep(1000);  // the scale is worked out again once the frame is known
    // In the window's own pixels, not scaled for a program unaware of scales.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    GetWindowRect(w, &frame);
    GetClientRect(w, &client);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
    work = mi.rcWork;
  });
  ASSERT_GT(work.bottom, 0);
  EXPECT_GE(frame.left, work.left);
  EXPECT_GE(frame.top, work.top);
  EXPECT_LE(frame.right, work.right) << frame.right - frame.left << "x" << frame.bottom - frame.top;
  EXPECT_LE(frame.bottom, work.bottom) << frame.right - frame.left << "x" << frame.bottom - frame.top;
  // Larger than at 100 %: the display's scale counts, up to what fits.
  EXPECT_GT(client.right, 900 * 3 / 2) << client.right << "x" << client.bottom;
  EXPECT_LT(client.right, 1800) << client.right << "x" << client.bottom;
}

// A window of the system's own class standing in for SDL's: its procedure
// counts what reaches it.
int reached = 0;
LRESULT CALLBACK counting(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER + 1) ++reached;
  return DefWindowProcW(h, msg, wp, lp);
}

HWND plainWindow() {
  static const HWND w = [] {
    WNDCLASSW c{};
    c.lpfnWndProc = counting;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"kestro test window";
    RegisterClassW(&c);
    return CreateWindowExW(0, c.lpszClassName, L"test", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr,
                           c.hInstance, nullptr);
  }();
  return w;
}

TEST(ShownWindows, HookedMessages) {
  HWND w = plainWindow();
  ASSERT_NE(w, nullptr);
  int ends = 0;
  hookHandle(w, [&] { ++ends; });

  // The session's end, agreed to; a cancelled one changes nothing.
  EXPECT_EQ(SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(w, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  EXPECT_EQ(ends, 0);
  SendMessageW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(ends, 1);

  // A new scale: the window takes the suggested rectangle, and the scale is
  // handed on once.
  RECT suggested{40, 50, 40 + 450, 50 + 300};
  SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT now{};
  GetWindowRect(w, &now);
  EXPECT_EQ(now.left, 40);
  EXPECT_EQ(now.top, 50);
  EXPECT_EQ(now.right - now.left, 450);
  EXPECT_EQ(now.bottom - now.top, 300);
  EXPECT_EQ(scaleGiven(), 1.5);
  EXPECT_EQ(scaleGiven(), std::nullopt);

  // Explorer's taskbar button, made (again).
  EXPECT_FALSE(taskbarButtonMade());
  SendMessageW(w, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
  EXPECT_TRUE(taskbarButtonMade());
  EXPECT_FALSE(taskbarButtonMade());

  // Everything else still reaches the window's own procedure.
  SendMessageW(w, WM_USER + 1, 0, 0);
  EXPECT_EQ(reached, 1);
}

} // namespace
} // namespace kestro

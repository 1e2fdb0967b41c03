// The fault path on Windows, with this test program as the faulting one: an
// uncaught throw on the main thread or another one, a stack overflow, a fault
// on a background thread while the main thread goes on (as the window would),
// and two threads faulting at once each end the process with status 1 within
// seconds, with the records written and the box handed to a fresh copy of the
// program, whose text keeps every character of the log's path.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "log.h"
#include "os/os.h"
#include "support/appdata_windows.h"
#include "support/run_windows.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::runExe;
using testing::self;
using testing::slurp;

// Deeper and deeper, with a frame the compiler can't fold away, until the
// stack ends long before the depth does.
volatile int deepest = 1 << 30;
int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= deepest) return frame[0];
  return recurse(depth + 1) + frame[0];
}

void accessViolation() { *static_cast<volatile int*>(nullptr) = 1; }

// With KESTRO_FAULT_CHILD set, this program faults as asked and never reaches
// the tests. The box's fresh copy writes the text the program would show to
// KESTRO_FAULT_BOX instead of showing it.
//   room      no fault: the stack kept for handling an overflow on a thread
//             started after the guard
//   throw     an exception no one catches, on the main thread
//   thrown    one on another thread
//   overflow  a stack overflow on the main thread
//   deep      a stack overflow on a background thread
//   thread    an access violation on a background thread, the main one busy
//   two       access violations on two threads at once
const bool faulted = [] {
  if (const std::wstring box = getenvW(L"KESTRO_FAULT_BOX"); !box.empty() && !getenvW(L"KESTRO_ALERT").empty()) {
    std::ofstream(fs::path(box), std::ios::binary) << boxTextGiven();
    ExitProcess(0);
  }
  const std::wstring job = getenvW(L"KESTRO_FAULT_CHILD");
  if (job.empty()) return false;
  guard();
  if (job == L"room") {
    // The guarantee of a thread started now, asked for without changing it.
    ULONG room = 0;
    std::thread([&] { SetThreadStackGuarantee(&room); }).join();
    std::ofstream(fs::path(getenvW(L"KESTRO_FAULT_BOX")), std::ios::binary) << room;
    ExitProcess(0);
  }
  if (job == L"throw") throw std::length_error("too long: \u00fcber");
  if (job == L"thrown") std::thread([] { throw std::bad_alloc(); }).join();
  if (job == L"overflow") recurse(0);
  if (job == L"deep") std::thread([] { recurse(0); }).join();
  if (job == L"thread") {
    std::thread(accessViolation).detach();
    for (;;) Sleep(10);
  }
  if (job == L"two") {
    std::thread a(accessViolation), b(accessViolation);
    a.join(), b.join();
  }
  ExitProcess(7);
}();

// What each fault leaves: status 1 within seconds, one "panic:" record with
// its trace and the "stopped:" one, the message on standard error and in the
// box. The log lives under a name the ANSI code page can't hold.
void expectFaultPath(const wchar_t* job, const std::string& what) {
  SCOPED_TRACE(narrow(job));
  scratchDir d;
  const fs::path app = d.root / L"App \u0416\u6e38";
  fs::create_directories(app);
  testing::movedAppData moved(app.wstring());
  const fs::path box = d.root / L"box.txt";
  const auto began = std::chrono::steady_clock::now();
  auto r = runExe(self(), L"", {std::wstring(L"KESTRO_FAULT_CHILD=") + job, L"KESTRO_FAULT_BOX=" + box.wstring()});
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  EXPECT_EQ(r.code, 1u) << r.err;

  const std::string logPath = narrow((app / L"kestro-launcher" / L"launcher.log").wstring());
  const std::string log = slurp(app / L"kestro-launcher" / L"launcher.log");
  const std::string panic = " panic: " + what + "\n\t0x";
  EXPECT_NE(log.find(panic), std::string::npos) << log;
  EXPECT_EQ(log.find(panic), log.rfind(panic)) << "one record of the fault: " << log;
  EXPECT_NE(log.find(" stopped: " + what + "\n"), std::string::npos) << log;
  const std::string text = "The installer stopped: " + what + "\n\nDetails: " + logPath;
  EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    shown = slurp(box) == text;
    if (!shown) Sleep(50);
  }
  EXPECT_TRUE(shown) << slurp(box);
}

// A throw reaches the terminate handler, which names what was thrown, not the
// runtime's exception code.
TEST(FaultWindows, UncaughtThrowNamesWhatWasThrown) {
  struct Case {
    const wchar_t* job;
    const char* what;
  };
  const Case cases[] = {
      {L"throw", "too long: \u00fcber"},
      {L"thrown", "std::bad_alloc"},
  };
  for (const Case& c : cases) expectFaultPath(c.job, c.what);
}

// Every thread, not only the main one, keeps room on its stack to handle its
// own overflow: without it the fault path never runs for that thread.
TEST(FaultWindows, EveryThreadKeepsRoomForItsOverflow) {
  scratchDir d;
  const fs::path out = d.root / L"room.txt";
  auto r = runExe(self(), L"", {L"KESTRO_FAULT_CHILD=room", L"KESTRO_FAULT_BOX=" + out.wstring()});
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_GE(std::stoul(slurp(out).empty() ? "0" : slurp(out)), 64u * 1024);
}

TEST(FaultWindows, SystemExceptionsEndWithTheRecordsAndTheBox) {
  // Seen under Wine 8: the faulting child never ends, so the whole run waits
  // for ctest's limit. Whether Wine's exception dispatch or the fault path
  // is at fault is not known yet; it needs a real Windows.
  if (testing::underWine()) GTEST_SKIP() << "the faulting child does not end under Wine 8";
  struct Case {
    const wchar_t* job;
    const char* what;
  };
  const Case cases[] = {
      {L"overflow", "exception 0xc00000fd (stack overflow)"},
      {L"deep", "exception 0xc00000fd (stack overflow)"},
      {L"thread", "exception 0xc0000005 (access violation)"},
      {L"two", "exception 0xc0000005 (access violation)"},
  };
  for (const Case& c : cases) expectFaultPath(c.job, c.what);
}

} // namespace
} // namespace kestro

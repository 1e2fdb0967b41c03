// The fault path on Windows, with this test program as the faulting one: a
// stack overflow, a fault on a background thread while the main thread goes
// on (as the window would), and two threads faulting at once each end the
// process with status 1 within seconds, with the records written and the box
// handed to a fresh copy of the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "log.h"
#include "support/appdata_windows.h"
#include "support/run_windows.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::runExe;
using testing::self;
using testing::slurp;

std::wstring envOf(const wchar_t* name) {
  wchar_t buf[8192];
  const DWORD n = GetEnvironmentVariableW(name, buf, 8192);
  return n && n < 8192 ? std::wstring(buf, n) : L"";
}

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
// the tests. The box's fresh copy writes its text to KESTRO_FAULT_BOX instead
// of showing it.
//   overflow  a stack overflow on the main thread
//   deep      a stack overflow on a background thread
//   thread    an access violation on a background thread, the main one busy
//   two       access violations on two threads at once
const bool faulted = [] {
  if (const std::wstring box = envOf(L"KESTRO_ALERT"); !box.empty()) {
    std::ofstream(fs::path(envOf(L"KESTRO_FAULT_BOX")), std::ios::binary) << narrow(box);
    ExitProcess(0);
  }
  const std::wstring job = envOf(L"KESTRO_FAULT_CHILD");
  if (job.empty()) return false;
  guard();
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

TEST(FaultWindows, EndsWithStatusOneTheRecordsAndTheBox) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.job));
    scratchDir d;
    const fs::path app = d.root / L"App \u00c4";
    fs::create_directories(app);
    testing::movedAppData moved(app.wstring());
    const fs::path box = d.root / L"box.txt";
    const auto began = std::chrono::steady_clock::now();
    auto r = runExe(self(), L"", {std::wstring(L"KESTRO_FAULT_CHILD=") + c.job, L"KESTRO_FAULT_BOX=" + box.wstring()});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_EQ(r.code, 1u) << r.err;

    const std::string logPath = narrow((app / L"kestro-launcher" / L"launcher.log").wstring());
    const std::string log = slurp(app / L"kestro-launcher" / L"launcher.log");
    const std::string panic = std::string(" panic: ") + c.what + "\n\t0x";
    EXPECT_NE(log.find(panic), std::string::npos) << log;
    EXPECT_EQ(log.find(panic), log.rfind(panic)) << "one record of the fault: " << log;
    EXPECT_NE(log.find(std::string(" stopped: ") + c.what + "\n"), std::string::npos) << log;
    const std::string text = std::string("The installer stopped: ") + c.what + "\n\nDetails: " + logPath;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) {
      shown = slurp(box) == text;
      if (!shown) Sleep(50);
    }
    EXPECT_TRUE(shown) << slurp(box);
  }
}

} // namespace
} // namespace kestro

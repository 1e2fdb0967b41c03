#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "os/os.h"
#include "os/transient.h"
#include "os/wide_windows.h"

namespace kestro {

void appendFile(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

std::FILE* openLog(const std::string& path) {
  // Not inherited; the mode bits have no meaning here.
  int fd = _wopen(widen(path).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "w+b");
  if (f == nullptr) {
    _close(fd);
    return nullptr;
  }
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

void settleTimeZone() {}

localTime toLocal(std::time_t t) {
  localTime l{};
  localtime_s(&l.tm, &t);
  std::tm utc{};
  gmtime_s(&utc, &t);
  // The offset is local minus UTC; mktime reads both as local time, so the
  // daylight flag of the local one is carried over.
  utc.tm_isdst = l.tm.tm_isdst;
  l.offset = static_cast<long>(std::difftime(std::mktime(&l.tm), std::mktime(&utc)));
  return l;
}

namespace {

// Everything die uses is made by onFault; after a fault only plain memory is
// touched, and the work is done by a thread made for it beforehand, on a stack
// of its own: the faulting thread's may be used up (a stack overflow).
faultPlan plan;
std::wstring logW;                 // the log's path for CreateFileW
wchar_t boxCommand[MAX_PATH + 3];  // this program, quoted, to show the box from a fresh copy
// The box's environment: this one's, with "KESTRO_ALERT=" and the message in
// its place, as CreateProcessW wants the block sorted by name. The entries
// before that place are in boxEnv, the ones after it in boxTail. They are
// made at set-up: as arrays here, mingw's GCC puts them in the initialised
// data, 192 KB of zeros in the exe.
constexpr std::size_t boxEnvRoom = 1 << 16, boxTailRoom = 1 << 15;
wchar_t* boxEnv = nullptr;
wchar_t* boxTail = nullptr;
std::size_t boxAt = 0;    // where the box's entry goes in boxEnv
bool boxReady = false;    // the environment fitted, with room for the text
std::size_t tailLen = 0;  // the characters of boxTail in use
constexpr wchar_t boxName[] = L"KESTRO_ALERT";
HANDLE wake = nullptr;             // set by die: the fault thread's turn
HANDLE done = nullptr;             // set by the fault thread once the records are written
DWORD faultThread = 0;             // its id

volatile LONG dyingThread = 0;  // the thread inside die, 0 before any fault
char dyingWhat[256];
void* frames[64];
USHORT frameCount = 0;

void put(HANDLE h, const char* s, std::size_t n) {
  DWORD written = 0;
  WriteFile(h, s, static_cast<DWORD>(n), &written, nullptr);
}

// One record, written in one go.
void putRecord(HANDLE h, const char* head, const char* what) {
  auto r = faultRecord(plan.offset, head, what);
  put(h, r.s, r.n);
}

// The records, standard error and the box's fresh copy, then the end.
DWORD WINAPI onFaultThread(void*) {
  WaitForSingleObject(wake, INFINITE);
  HANDLE h = CreateFileW(logW.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    putRecord(h, "panic: ", dyingWhat);
    for (USHORT i = 0; i < frameCount; i++) {
      fixedText<32> line;
      line.add("\t0x");
      hexInto(line, reinterpret_cast<std::uintptr_t>(frames[i]), 16);
      line.add("\n");
      put(h, line.s, line.n);
    }
    putRecord(h, "stopped: ", dyingWhat);
    CloseHandle(h);
  }
  fixedText<8192> text;
  text.add("The installer stopped: "), text.add(dyingWhat), text.add(plan.details.c_str());
  if (HANDLE err = GetStdHandle(STD_ERROR_HANDLE); err != nullptr && err != INVALID_HANDLE_VALUE) {
    fixedText<8448> line;
    line.add(dyingWhat), line.add("\n"), line.add(text.s, text.n), line.add("\n");
    put(err, line.s, line.n);
  }
  if (plan.box && boxReady) {
    // The box belongs to a fresh copy: this process ends now, whatever else
    // runs in it, and no window of it can be closed into a clean exit.
    std::size_t at = boxAt;
    for (const wchar_t* c = boxName; *c; ++c) boxEnv[at++] = *c;
    boxEnv[at++] = L'=';
    const int room = static_cast<int>(boxEnvRoom - at - tailLen - 2);
    const int w = MultiByteToWideChar(CP_UTF8, 0, text.s, static_cast<int>(text.n), boxEnv + at, room);
    at += static_cast<std::size_t>(w > 0 ? w : 0);
    boxEnv[at++] = L'\0';
    wmemcpy(boxEnv + at, boxTail, tailLen);
    at += tailLen;
    boxEnv[at] = L'\0';
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, boxCommand, nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, boxEnv, nullptr, &si,
                       &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  // The temporary archive goes with this process's handles; an unpacking's
  // staging folder needs removing.
  removeHeld();
  SetEvent(done);
  TerminateProcess(GetCurrentProcess(), 1);
  return 1;
}

// "exception 0x" and the code in hex, with its name for the common ones.
const char* exceptionText(DWORD code) {
  static fixedText<64> t;
  t.n = 0;
  t.add("exception 0x");
  hexInto(t, code, 8);
  if (code == EXCEPTION_ACCESS_VIOLATION) t.add(" (access violation)");
  if (code == EXCEPTION_STACK_OVERFLOW) t.add(" (stack overflow)");
  t.add("\0", 1);
  return t.s;
}

// GCC's runtime raises its C++ throws as this code (the mask keeps the bits
// that vary by kind). One that no frame catches reaches the unhandled-exception
// filter, which must let it continue, as the runtime's own filter (replaced by
// this one) does: the throw then returns into std::terminate, whose handler
// writes what was thrown.
constexpr DWORD gccThrow = 0x20474343;

LONG WINAPI onException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& r = *info->ExceptionRecord;
  if ((r.ExceptionCode & 0x20ffffff) == gccThrow && (r.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0)
    return EXCEPTION_CONTINUE_EXECUTION;
  die(exceptionText(r.ExceptionCode));
}

// A stack overflow is taken on its first sight: the few pages the system
// leaves for handling it would not carry it to the unhandled-exception filter.
LONG WINAPI onFirstSight(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) die(exceptionText(EXCEPTION_STACK_OVERFLOW));
  return EXCEPTION_CONTINUE_SEARCH;
}

void onAbort(int) { die("signal: aborted"); }

// Room on a thread's stack to handle its overflow, so that an overflow on any
// thread still reaches the fault path.
std::atomic<bool> guarding{false};
void guaranteeStack() {
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
}

// The loader calls this on every thread the process starts (the program's own
// and any library's) before the thread's own code runs.
void NTAPI onThreadStart(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH && guarding.load()) guaranteeStack();
}

} // namespace

// A TLS callback: the loader runs the ones listed between the C runtime's
// .CRT$XLA and .CRT$XLZ.
extern "C" {
__attribute__((section(".CRT$XLK"), used)) PIMAGE_TLS_CALLBACK kestroThreadStart = onThreadStart;
}

std::string boxTextGiven() { return narrow(getenvW(boxName)); }

void onFault(const faultPlan& p) {
  plan = p;
  logW = widen(plan.log);

  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    boxCommand[0] = L'"';
    for (DWORD i = 0; i < n; i++) boxCommand[i + 1] = self[i];
    boxCommand[n + 1] = L'"';
    boxCommand[n + 2] = L'\0';
    // The environment as it is now, without an entry of the box's name, split
    // where that name sorts (by name, ignoring case, as the system sorts the
    // block; names such as "=C:" first); room is kept for the box's text.
    constexpr std::size_t keep = 8192;
    constexpr int nameLen = static_cast<int>(std::size(boxName) - 1);
    boxReady = false;
    tailLen = 0;
    if (boxEnv == nullptr) {
      boxEnv = new wchar_t[boxEnvRoom];
      boxTail = new wchar_t[boxTailRoom];
    }
    // The block as this process has it need not be sorted (Wine's is not).
    std::vector<std::wstring> entries;
    if (wchar_t* env = GetEnvironmentStringsW()) {
      for (const wchar_t* e = env; *e; e += wcslen(e) + 1) entries.emplace_back(e);
      FreeEnvironmentStringsW(env);
    }
    auto nameOf = [](const std::wstring& e) { return std::wstring_view(e).substr(0, e.find(L'=', 1)); };
    auto order = [&](std::wstring_view a, std::wstring_view b) {
      return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
    };
    std::ranges::stable_sort(entries, [&](const std::wstring& a, const std::wstring& b) {
      return order(nameOf(a), nameOf(b)) == CSTR_LESS_THAN;
    });
    std::size_t at = 0;
    bool fits = true;
    for (const std::wstring& e : entries) {
      const std::size_t len = e.size();
      const int o = order(nameOf(e), std::wstring_view(boxName, nameLen));
      if (o == CSTR_EQUAL) continue;
      if (o == CSTR_LESS_THAN) {
        fits = fits && at + len + 1 + keep + tailLen < boxEnvRoom;
        if (fits) wmemcpy(boxEnv + at, e.c_str(), len + 1), at += len + 1;
      } else {
        fits = fits && tailLen + len + 1 < boxTailRoom &&
               at + keep + tailLen + len + 1 < boxEnvRoom;
        if (fits) wmemcpy(boxTail + tailLen, e.c_str(), len + 1), tailLen += len + 1;
      }
    }
    boxAt = at;
    boxReady = fits;
  }

  guarding = true;
  guaranteeStack();
  if (!wake) {
    wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (HANDLE t = CreateThread(nullptr, 256 * 1024, onFaultThread, nullptr, 0, &faultThread)) CloseHandle(t);
  }
  AddVectoredExceptionHandler(1, onFirstSight);
  SetUnhandledExceptionFilter(onException);
  std::signal(SIGABRT, onAbort);
}

void die(const char* what) {
  const DWORD me = GetCurrentThreadId();
  const LONG first = InterlockedCompareExchange(&dyingThread, static_cast<LONG>(me), 0);
  if (first != 0) {
    // A fault inside the fault path ends at once; another thread's fault
    // waits, for a while, for the one already ending the process.
    if (static_cast<DWORD>(first) != me && me != faultThread && done) WaitForSingleObject(done, 3000);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  std::size_t i = 0;
  for (; what[i] != '\0' && i + 1 < sizeof dyingWhat; ++i) dyingWhat[i] = what[i];
  dyingWhat[i] = '\0';
  frameCount = CaptureStackBackTrace(1, 64, frames, nullptr);
  // The fault thread does the rest and ends the process; should it hang (a
  // lock held by a thread stopped mid-way), the process ends all the same.
  if (wake && SetEvent(wake)) WaitForSingleObject(done, 3000);
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) Sleep(INFINITE);
}

} // namespace kestro

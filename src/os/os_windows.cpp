#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "os/os.h"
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

// Everything die uses is made by onFault; only plain memory is touched after.
faultPlan plan;
std::wstring logW;  // the log's path for CreateFileW
volatile LONG dying = 0;

void put(HANDLE h, const char* s, std::size_t n) {
  DWORD written = 0;
  WriteFile(h, s, static_cast<DWORD>(n), &written, nullptr);
}

// One record, written in one go.
void putRecord(HANDLE h, const char* head, const char* what) {
  auto r = faultRecord(plan.offset, head, what);
  put(h, r.s, r.n);
}

LONG WINAPI onException(EXCEPTION_POINTERS* info) {
  static char what[64];
  std::snprintf(what, sizeof what, "exception 0x%08lx",
                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  die(what);
}

void onAbort(int) { die("signal: aborted"); }

} // namespace

void onFault(const faultPlan& p) {
  plan = p;
  logW = widen(plan.log);
  SetUnhandledExceptionFilter(onException);
  std::signal(SIGABRT, onAbort);
}

void die(const char* what) {
  // Another thread's fault waits for the one already ending the process.
  if (InterlockedCompareExchange(&dying, 1, 0) != 0) {
    for (;;) Sleep(INFINITE);
  }
  HANDLE h = CreateFileW(logW.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    putRecord(h, "panic: ", what);
    void* frames[64];
    USHORT n = CaptureStackBackTrace(0, 64, frames, nullptr);
    for (USHORT i = 0; i < n; i++) {
      char line[32];
      int len = std::snprintf(line, sizeof line, "\t%p\n", frames[i]);
      put(h, line, static_cast<std::size_t>(len));
    }
    putRecord(h, "stopped: ", what);
    CloseHandle(h);
  }
  fixedText<8192> text;
  text.add("The installer stopped: "), text.add(what), text.add(plan.details.c_str());
  static wchar_t wide[8192];
  int w = MultiByteToWideChar(CP_UTF8, 0, text.s, static_cast<int>(text.n), wide, 8191);
  wide[w > 0 ? w : 0] = L'\0';
  if (plan.box) MessageBoxW(nullptr, wide, L"kestro installer", MB_OK | MB_ICONERROR);
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) Sleep(INFINITE);
}

} // namespace kestro

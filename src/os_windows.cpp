#include <windows.h>

#include <csignal>
#include <cstdio>

#include "os.h"
#include "wide_windows.h"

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
  // "N": the handle is not inherited; the mode bits have no meaning here.
  std::FILE* f = _wfopen(widen(path).c_str(), L"w+bN");
  if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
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

std::string stackTrace() {
  void* frames[64];
  USHORT n = CaptureStackBackTrace(0, 64, frames, nullptr);
  std::string s;
  for (USHORT i = 0; i < n; i++) {
    char line[32];
    std::snprintf(line, sizeof line, "\t%p", frames[i]);
    s += line;
    if (i + 1 < n) s += "\n";
  }
  return s;
}

namespace {
void (*signalHandler)(const std::string&) = nullptr;

LONG WINAPI onException(EXCEPTION_POINTERS* info) {
  char what[64];
  std::snprintf(what, sizeof what, "exception 0x%08lx",
                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  if (signalHandler != nullptr) signalHandler(what);
  return EXCEPTION_CONTINUE_SEARCH;
}

void onSignal(int sig) {
  std::signal(sig, SIG_DFL);
  if (signalHandler != nullptr) signalHandler(sig == SIGABRT ? "signal: aborted" : "signal");
  std::raise(sig);
}
} // namespace

void onFatalSignal(void (*handler)(const std::string& what)) {
  signalHandler = handler;
  SetUnhandledExceptionFilter(onException);
  std::signal(SIGABRT, onSignal);
}

} // namespace kestro

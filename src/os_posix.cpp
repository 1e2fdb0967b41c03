/*
 * Serves logging and fatal errors on POSIX: files to write to, local time, a stack trace and a
 * signal hook. onFatalSignal stores the handler before installing onSignal, so a signal that
 * arrives in between finds it set. onSignal reports the signal's name to that handler, then lets
 * the signal take its default action.
 */
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include "os.h"

namespace kestro {

void appendFile(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  (void)n;
  ::close(fd);
}

std::FILE* openLog(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "w+");
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // Unbuffered, so text already written is not lost in the stream when the process dies.
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

localTime toLocal(std::time_t t) {
  localTime l{};
  localtime_r(&t, &l.tm);
  // Seconds east of UTC: 3600 for UTC+1.
  l.offset = l.tm.tm_gmtoff;
  return l;
}

std::string stackTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string s;
  for (int i = 0; i < n; i++) {
    s += "\t";
    s += names != nullptr ? names[i] : "?";
    if (i + 1 < n) s += "\n";
  }
  // The names share one block with their array, so a single free releases them all.
  std::free(names);
  return s;
}

namespace {
void (*signalHandler)(const std::string&) = nullptr;

void onSignal(int sig) {
  // Back to the default first, so a fault inside the handler ends the process.
  std::signal(sig, SIG_DFL);
  if (signalHandler != nullptr) signalHandler(std::string("signal: ") + strsignal(sig));
  std::raise(sig);
}
} // namespace

void onFatalSignal(void (*handler)(const std::string& what)) {
  signalHandler = handler;
  for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS}) std::signal(sig, onSignal);
}

} // namespace kestro

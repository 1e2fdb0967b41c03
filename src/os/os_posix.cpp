#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "os/fd_posix.h"
#include "os/os.h"
#include "os/transient.h"

extern char** environ;

namespace kestro {

void appendFile(const std::string& path, const std::string& bytes) {
  // Non-blocking: a FIFO in the log's place must not stop the program.
  int fd = openMade(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  (void)n;
  ::close(fd);
}

std::FILE* openLog(const std::string& path) {
  int fd = openMade(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "w+");
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

void settleTimeZone() {
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", zoneEntry.substr(3).data(), 0);
}

std::string boxTextGiven() {
  const char* text = std::getenv("KESTRO_ALERT");
  return text ? text : "";
}

localTime toLocal(std::time_t t) {
  localTime l{};
  localtime_r(&t, &l.tm);
  l.offset = l.tm.tm_gmtoff;
  return l;
}

namespace {

// Everything die uses is made by onFault; only plain memory is touched after.
faultPlan plan;
std::string programPath;  // this program, to show the box from a fresh copy
std::vector<char*> boxEnv;  // the environment, then the box's text, then null
fixedText<8192> boxText;  // "KESTRO_ALERT=" and the message
const char* signalText[NSIG];  // "signal: " and the signal's description
constexpr int fatalSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};

std::atomic<long> dyingThread{0};  // the thread inside die, 0 before any fault
std::atomic<bool> stoppedWritten{false};
const char* dyingWhat = "";

void put(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// One record, written in one go.
void putRecord(int fd, const char* head, const char* what) {
  auto r = faultRecord(plan.offset, head, what);
  put(fd, r.s, r.n);
}

int openFaultLog() {
  return ::open(plan.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
}

// The fault path runs in signal handlers, on a thread that may have been
// stopped inside the allocator: a sanitizer's bookkeeping before a call that
// does not return (it reads the thread's stack bounds, which allocates) would
// wait for ever on the allocator's lock. Its functions are left uninstrumented.
#define faultPath __attribute__((no_sanitize_address))

// The "stopped" record and the end, once, whoever gets here first: die, or
// the watchdog when something in die hangs.
[[noreturn]] faultPath void stop() {
  if (!stoppedWritten.exchange(true)) {
    int fd = openFaultLog();
    if (fd >= 0) {
      putRecord(fd, "stopped: ", dyingWhat);
      ::close(fd);
    }
  }
  _exit(1);
}

faultPath void onAlarm(int) { stop(); }

faultPath void onSignal(int sig) { die(signalText[sig] != nullptr ? signalText[sig] : "signal"); }

} // namespace

void onFault(const faultPlan& p) {
  plan = p;
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  programPath = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
  boxEnv.clear();
  for (char** e = environ; *e != nullptr; e++) boxEnv.push_back(*e);
  boxEnv.push_back(boxText.s);
  boxEnv.push_back(nullptr);

  // The first backtrace loads the unwinder, which allocates: do it now.
  void* frames[4];
  (void)backtrace(frames, 4);

  // A stack overflow leaves no stack to handle it on; this thread gets one.
  static char altStack[1 << 16];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);

  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // NODEFER: a fault inside the handler enters it again and ends as well.
  sa.sa_flags = SA_ONSTACK | SA_NODEFER;
  for (int sig : fatalSignals) {
    static std::string texts[NSIG];
    texts[sig] = std::string("signal: ") + strsignal(sig);
    signalText[sig] = texts[sig].c_str();
    sigaction(sig, &sa, nullptr);
  }
}

faultPath void die(const char* what) {
  const long me = syscall(SYS_gettid);
  long none = 0;
  if (!dyingThread.compare_exchange_strong(none, me)) {
    // A fault inside die itself ends at once; another thread's fault waits for
    // the one already ending the process.
    if (none == me) stop();
    for (;;) pause();
  }
  dyingWhat = what;

  // Nothing below should block, but a lock held by a thread stopped in the
  // middle (the loader's, say) might: the watchdog ends the process anyway.
  struct sigaction sa{};
  sa.sa_handler = onAlarm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(3);

  int fd = openFaultLog();
  if (fd >= 0) {
    putRecord(fd, "panic: ", what);
    void* frames[64];
    int n = backtrace(frames, 64);
    for (int i = 0; i < n; i++) {
      put(fd, "\t", 1);
      backtrace_symbols_fd(frames + i, 1, fd);
    }
    ::close(fd);
  }

  fixedText<8192> err;
  err.add(what), err.add("\n"), err.add("The installer stopped: "), err.add(what), err.add(plan.details.c_str()),
      err.add("\n");
  put(STDERR_FILENO, err.s, err.n);
  // A download or an unpacking under way leaves no file behind.
  removeHeld();

  if (plan.box && !programPath.empty()) {
    boxText.add("KESTRO_ALERT=The installer stopped: "), boxText.add(what), boxText.add(plan.details.c_str());
    boxText.n = boxText.n < sizeof boxText.s ? boxText.n : sizeof boxText.s - 1;
    boxText.s[boxText.n] = '\0';
    // posix_spawn starts the child without fork's handlers or the allocator.
    char* argv[] = {programPath.data(), nullptr};
    pid_t pid;
    posix_spawn(&pid, programPath.c_str(), nullptr, nullptr, argv, boxEnv.data());
  }
  stop();
}

} // namespace kestro

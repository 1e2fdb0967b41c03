// What starting a setup costs: the time from Start to the first byte of the
// program's output, with no keeper readied and after Prepare, against the
// same program started with posix_spawn on a plain pipe, and on a pseudo
// terminal it leads a session in (what a keeper adds is the rest), for
// bench/start.sh. Prints the four medians of N runs in microseconds: cold,
// readied, plain, terminal.
//   start_bench N
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "term/term.h"

extern char** environ;

namespace {

using clk = std::chrono::steady_clock;

double micros(clk::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Start, then the first read that brings a byte; the rest is read to the end.
double viaStart() {
  const auto t0 = clk::now();
  auto p = kestro::term::Start("", "printf", {"x"});
  if (!p) std::exit(1);
  char buf[256];
  double first = -1;
  for (;;) {
    auto n = p->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    if (first < 0) first = micros(clk::now() - t0);
  }
  (void)p->Wait();
  return first;
}

double viaSpawn() {
  const auto t0 = clk::now();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, ends[1], 1);
  char prog[] = "/usr/bin/printf", arg[] = "x";
  char* argv[] = {prog, arg, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, prog, &fa, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  ::close(ends[1]);
  char c;
  (void)::read(ends[0], &c, 1);
  const double first = micros(clk::now() - t0);
  ::close(ends[0]);
  int st;
  ::waitpid(pid, &st, 0);
  return first;
}

// posix_spawn in a session of its own with a new pseudo terminal as its
// output, the first byte read from the terminal.
double viaTerminal() {
  const auto t0 = clk::now();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[64];
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0)
    std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, name, O_RDWR, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char prog[] = "/usr/bin/printf", arg[] = "x";
  char* argv[] = {prog, arg, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, prog, &fa, &attr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  pollfd ready{master, POLLIN, 0};
  char c;
  (void)::poll(&ready, 1, -1);
  (void)::read(master, &c, 1);
  const double first = micros(clk::now() - t0);
  ::close(master);
  int st;
  ::waitpid(pid, &st, 0);
  return first;
}

} // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 150;
  std::vector<double> cold, readied, plain, terminal;
  for (int i = 0; i < n; ++i) {
    // The readied keeper loads meanwhile, as it does while a build's sources
    // download; a keeper still loading is waited for in the timed Start.
    kestro::term::Prepare();
    const timespec loading{0, 300'000'000};
    ::nanosleep(&loading, nullptr);
    readied.push_back(viaStart());
    cold.push_back(viaStart());
    plain.push_back(viaSpawn());
    terminal.push_back(viaTerminal());
  }
  std::printf("%.0f %.0f %.0f %.0f\n", median(cold), median(readied), median(plain), median(terminal));
}

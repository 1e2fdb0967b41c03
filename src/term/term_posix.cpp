// The runner on systems other than Windows: a pseudo terminal from
// posix_openpt, the program started by a keeper of its own (below) as the
// leader of a session of its own with the terminal as its controlling
// terminal, and a waiter thread per program. Every child is started with
// posix_spawn, which reports a failed exec as a value and never runs our code
// between fork and exec.
//
// Kill asks the keeper to end the program's tree and returns at once. It acts
// only on programs whose keeper has not been reaped yet: the keeper is the
// installer's own child, so its pid can't name another process until then,
// and the keeper only signals its own unreaped children. A keeper killed by
// the tree it keeps is noticed by the waiter, which ends what is left.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "os/fd_posix.h"
#include "os/fs.h"
#include "os/os.h"
#include "term/term.h"

extern char** environ;

namespace kestro::term {
namespace {

// The error of a failed call: "context: strerror".
Error sysError(const std::string& context, int err = errno) { return errnoError(context, err); }

bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file name runs, found as the shell does: a name with a slash is taken as
// it is (relative to dir, where the program will run), any other is searched
// in the folders of PATH. The result is absolute, since the child changes
// folder before it starts.
Result<std::string> lookPath(const std::string& dir, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (name.find('/') != std::string::npos) {
    const fs::path p = dir.empty() ? fs::path(name) : fs::path(dir) / name;
    const std::string abs = fs::absolute(p, ec).string();
    if (!ec && executable(abs)) return abs;
    return std::unexpected(Error::make("\"" + name + "\": no such program"));
  }
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = end == start ? "." : path.substr(start, end - start);
    const std::string abs = fs::absolute(fs::path(folder) / name, ec).string();
    if (!ec && executable(abs)) return abs;
    start = end + 1;
  }
  return std::unexpected(Error::make("\"" + name + "\": not found on PATH"));
}

// The exit code of a wait status: the status, or 128 + the signal.
int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Blocks until pid has ended; whether its wait status came.
bool waitStatus(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return true;
}

// Blocks until pid has ended; its exit code.
Result<int> waitFor(pid_t pid) {
  int status = 0;
  if (!waitStatus(pid, status)) return std::unexpected(sysError("wait for process " + std::to_string(pid)));
  return exitCode(status);
}

// Spawn settings shared by every child: default signal handling and no
// blocked signals, whatever the installer's threads had set.
struct SpawnAttr {
  posix_spawnattr_t a;
  explicit SpawnAttr(short extra) {
    posix_spawnattr_init(&a);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&a, &none);
    posix_spawnattr_setsigdefault(&a, &all);
    posix_spawnattr_setflags(&a, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra));
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};

struct FileActions {
  posix_spawn_file_actions_t a;
  FileActions() { posix_spawn_file_actions_init(&a); }
  ~FileActions() { posix_spawn_file_actions_destroy(&a); }
};

// argv for exec: the program, then args; pointers into the given strings.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> v;
  v.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// The installer's environment with adds put in, each replacing an entry of the
// same name, and without the zone entry this program may have added.
std::vector<std::string> environment(const std::vector<std::string>& adds) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (*e != zoneEntry) env.emplace_back(*e);
  for (const std::string& add : adds) {
    const std::string key = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
    env.push_back(add);
  }
  return env;
}

// envp for exec: pointers into env, then a null.
std::vector<char*> pointers(std::vector<std::string>& env) {
  std::vector<char*> v;
  for (std::string& e : env) v.push_back(e.data());
  v.push_back(nullptr);
  return v;
}

// The keeper: a process of its own, started from this program's own file in
// keeper mode, that runs the program as its child and is the subreaper of
// everything the program starts, so whatever detaches itself (a double fork,
// a new session, a cleared environment) still has the keeper as an ancestor.
// It passes the program's exit code on as its own, and ends the whole tree
// when asked to by a signal (Kill's) and when the installer is gone: the
// kernel's parent-death signal, the end of the socket the installer holds,
// and a look at both whenever the program ends, since the installer's death
// hangs up the terminal and so ends the program too. Once the program has
// ended on its own while the installer lives, it leaves at once, and what the
// program left running is let be.
//
// posix_spawn starts it without copying the installer; keeper mode is chosen
// by an argument checked before main (below), so the keeper runs none of the
// program's set-up and any program that starts a setup (the tests and
// benchmarks too) can be its own keeper. What it needs comes on the socket,
// so it can be started ahead of need (Prepare) and wait there: loading this
// program's libraries costs several spawns of a small program.

// The argument that asks for keeper mode.
constexpr std::string_view keeperArg = "--kestro-keeper";

// A record the keeper sends back on the socket once: the program's pid, or
// the cause if it could not be started.
struct StartNote {
  enum : std::int32_t { started = 1, failed = 2 } kind;
  std::int32_t value;  // a pid, or an errno value
};

// What the keeper needs: the installer's pid, the program, its folder (empty:
// the installer's), the terminal's name, the arguments and the environment,
// each ended by a NUL, the two lists led by their length.
std::string planOf(pid_t installer, const std::string& program, const std::string& dir, const std::string& slave,
                   const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::string s;
  const auto put = [&](const std::string& v) { s += v, s += '\0'; };
  put(std::to_string(installer)), put(program), put(dir), put(slave);
  put(std::to_string(args.size()));
  for (const std::string& a : args) put(a);
  put(std::to_string(env.size()));
  for (const std::string& e : env) put(e);
  const auto n = static_cast<std::uint32_t>(s.size());
  return std::string(reinterpret_cast<const char*>(&n), sizeof n) + s;
}

struct Plan {
  pid_t installer = 0;
  std::string program, dir, slave;
  std::vector<std::string> args, env;
};

// Reads exactly n bytes from fd; false on its end or an error.
bool readFull(int fd, char* into, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, into, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got, n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<Plan> readPlan(int fd) {
  std::uint32_t n = 0;
  if (!readFull(fd, reinterpret_cast<char*>(&n), sizeof n)) return std::nullopt;
  std::string s(n, '\0');
  if (!readFull(fd, s.data(), n)) return std::nullopt;
  std::size_t at = 0;
  const auto next = [&] {
    const std::size_t end = std::min(s.find('\0', at), s.size());
    std::string v = s.substr(at, end - at);
    at = end + 1;
    return v;
  };
  const auto count = [&] { return static_cast<std::size_t>(std::strtoul(next().c_str(), nullptr, 10)); };
  Plan p;
  p.installer = static_cast<pid_t>(std::strtol(next().c_str(), nullptr, 10));
  p.program = next(), p.dir = next(), p.slave = next();
  for (std::size_t i = count(); i > 0 && at < s.size(); --i) p.args.push_back(next());
  for (std::size_t i = count(); i > 0 && at < s.size(); --i) p.env.push_back(next());
  return p;
}

// A process as /proc/PID/stat shows it.
struct ProcInfo {
  pid_t pid = 0, ppid = 0, sid = 0;
  char state = '?';
  std::string name;
};

// Every process now running, as /proc lists them.
std::vector<ProcInfo> processes() {
  std::vector<ProcInfo> all;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* d = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(d->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    const Fd fd(::open(("/proc/" + std::string(d->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    char buf[512];
    const ssize_t got = fd.fd < 0 ? -1 : ::read(fd.fd, buf, sizeof buf - 1);
    if (got <= 0) continue;
    // "pid (name) state ppid pgrp session ...": the name may hold anything,
    // so the rest is read after its last ')'.
    const std::string_view stat(buf, static_cast<std::size_t>(got));
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
    ProcInfo p;
    p.pid = static_cast<pid_t>(pid);
    p.name = std::string(stat.substr(open + 1, close - open - 1));
    buf[got] = '\0';
    int ppid = 0, pgrp = 0, sid = 0;
    if (std::sscanf(buf + close + 1, " %c %d %d %d", &p.state, &ppid, &pgrp, &sid) != 4) continue;
    p.ppid = ppid, p.sid = sid;
    all.push_back(std::move(p));
  }
  ::closedir(proc);
  return all;
}

// How long processes that can't be signalled are tried before they are given
// up on, and how long ending a tree may take in all.
constexpr auto refusedFor = std::chrono::seconds(2);
constexpr auto endAtMost = std::chrono::seconds(5);

// Ends the processes pick chooses from each walk of /proc (never a zombie),
// walk after walk, as new ones appear, until pick finds none. after runs
// between walks (the keeper reaps there, and learns whether anything is left;
// false ends the work) and waits a moment. Processes the signal is refused to
// (another user's) are given up on after refusedFor and named on the
// terminal, where the build log sees them.
template <class Pick, class After>
void endAll(Pick pick, After after, const std::string& terminal) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::vector<ProcInfo> refused;
    bool ending = false;
    for (const ProcInfo& p : pick(processes())) {
      if (::kill(p.pid, SIGKILL) == 0)
        ending = true;
      else if (errno == EPERM)
        refused.push_back(p);
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    if ((!ending && refused.empty()) || (!ending && spent >= refusedFor) || spent >= endAtMost) {
      const Fd tty(::open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
      for (const ProcInfo& p : refused) {
        const std::string line = "Could not end process " + std::to_string(p.pid) + " (" + p.name +
                                 "): it belongs to another user.\n";
        if (tty.fd >= 0) (void)!::write(tty.fd, line.data(), line.size());
      }
      return;
    }
    if (!after()) return;
  }
}

// The keeper's side. Its signals arrive blocked (Start spawns it so), so
// none ends it before its handlers are set; from then on they are let in
// only while it waits.
volatile sig_atomic_t endAsked = 0;
void onEnd(int) { endAsked = 1; }
void onWake(int) {}

// Signals Kill and the terminal send to ask the keeper to end the tree.
constexpr int endSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The kernel's parent-death signal. It comes when the thread that started
// the keeper ends, not only the installer (Prepare and Start may run on
// different threads), so it only wakes the keeper to look.
constexpr int parentEndedSignal = SIGUSR1;

// The mask while the keeper waits: only the signals it answers.
sigset_t waitingMask() {
  sigset_t m;
  sigfillset(&m);
  sigdelset(&m, SIGCHLD);
  sigdelset(&m, parentEndedSignal);
  for (const int s : endSignals) sigdelset(&m, s);
  return m;
}

// The socket to the installer is held by the installer alone after the
// start: its end (or anything readable, which the installer never sends)
// means the installer is gone; so does another parent.
bool installerGone(int life, pid_t installer) {
  pollfd p{life, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 || ::getppid() != installer;
}

// Ends the whole tree: every child of the keeper, again for the orphans that
// come to it meanwhile, until it has none left but those it may not signal.
// Leaves with the program's exit code (128 + SIGKILL unless it had ended).
[[noreturn]] void endTree(const Plan& plan, pid_t program, int code) {
  const pid_t me = ::getpid();
  const sigset_t waiting = waitingMask();
  endAll(
      [me](std::vector<ProcInfo> all) {
        std::erase_if(all, [me](const ProcInfo& p) { return p.ppid != me || p.state == 'Z'; });
        return all;
      },
      [&] {
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(-1, &status, WNOHANG)) > 0)
          if (r == program) code = exitCode(status);
        if (r < 0 && errno == ECHILD) return false;
        // A child's end wakes the keeper early.
        const timespec pause{0, 10'000'000};
        ::ppoll(nullptr, 0, &pause, &waiting);
        return true;
      },
      plan.slave);
  _exit(code);
}

[[noreturn]] void keep() {
  // The socket to the installer is 0; 1 and 2 are /dev/null. Nothing else of
  // the installer's is held: its terminal, sockets and locks.
  if (::close_range(3, ~0u, 0) != 0)
    for (long fd = 3, n = std::min(::sysconf(_SC_OPEN_MAX), 1L << 20); fd < n; ++fd) ::close(static_cast<int>(fd));
  struct sigaction end {};
  end.sa_handler = onEnd;
  sigfillset(&end.sa_mask);
  for (const int s : endSignals) ::sigaction(s, &end, nullptr);
  struct sigaction wake {};
  wake.sa_handler = onWake;
  sigfillset(&wake.sa_mask);
  ::sigaction(SIGCHLD, &wake, nullptr);
  ::sigaction(parentEndedSignal, &wake, nullptr);

  // A keeper Prepare readied waits here, maybe long: the installer's end
  // ends the socket, and the keeper with it.
  const std::optional<Plan> plan = readPlan(0);
  if (!plan) _exit(127);
  ::prctl(PR_SET_PDEATHSIG, parentEndedSignal);
  // The installer may have died before the line above: then no signal comes.
  if (installerGone(0, plan->installer)) _exit(128 + SIGKILL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  // The program leads a session of its own whose controlling terminal is the
  // pseudo terminal (the first terminal a session leader opens), in its
  // folder, with default signal handling and nothing blocked.
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.a, 0, plan->slave.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa.a, 0, 1);
  posix_spawn_file_actions_adddup2(&fa.a, 0, 2);
  if (!plan->dir.empty()) posix_spawn_file_actions_addchdir_np(&fa.a, plan->dir.c_str());
  const SpawnAttr attr(POSIX_SPAWN_SETSID);
  std::vector<std::string> env = plan->env;
  const std::vector<char*> argv = argvOf(plan->program, plan->args);
  const std::vector<char*> envp = pointers(env);
  pid_t program = 0;
  const int rc = ::posix_spawn(&program, plan->program.c_str(), &fa.a, &attr.a, argv.data(), envp.data());
  const StartNote note{rc == 0 ? StartNote::started : StartNote::failed, rc == 0 ? program : rc};
  (void)!::send(0, &note, sizeof note, MSG_NOSIGNAL);
  if (rc != 0) _exit(127);

  const sigset_t waiting = waitingMask();
  for (;;) {
    if (endAsked || ::getppid() != plan->installer) endTree(*plan, program, 128 + SIGKILL);
    int status = 0;
    // Orphans of the tree come here; each is reaped as it ends.
    for (pid_t r; (r = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (r != program) continue;
      // The installer's death hangs up the terminal, which ends the program
      // by SIGHUP, maybe before the keeper hears of the death: that counts
      // as the installer's end.
      if ((WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) || installerGone(0, plan->installer))
        endTree(*plan, program, exitCode(status));
      _exit(exitCode(status));
    }
    pollfd life{0, POLLIN, 0};
    if (::ppoll(&life, 1, nullptr, &waiting) > 0) endTree(*plan, program, 128 + SIGKILL);
  }
}

// Keeper mode, chosen before main and before this program's own static
// set-up: glibc hands the arguments to the functions it runs at load time.
__attribute__((constructor(101))) void keeperMode(int argc, char** argv, char**) {
  if (argc == 2 && argv[1] == keeperArg) keep();
}

// What the installer and the waiter share about one started program. The
// waiter writes code, then signals done; done stays readable from then on.
struct Exit {
  Fd done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  int code = 0;
};

// A program started by Start, from its start until Wait: its keeper, whether
// the waiter has reaped the keeper (after which its pid may be another's),
// and what the waiter reports.
struct Started {
  pid_t keeper;
  bool reaped = false;
  std::shared_ptr<Exit> exit;
};

// The started programs by their own pid. Kill holds the lock while it
// signals a keeper, and the waiter takes it to reap one, so a keeper's pid
// read here is not reused meanwhile.
std::mutex startedMu;
std::unordered_map<pid_t, Started> started;

// What is left of the program's tree once its keeper is gone without a word
// (the setup killed it): the members of the program's session and their
// descendants, which the installer ends itself. The session id can't be
// handed out again while one of them lives.
void endOrphanedTree(pid_t program, const std::string& terminal) {
  endAll(
      [program](const std::vector<ProcInfo>& all) {
        std::vector<ProcInfo> tree;
        std::unordered_map<pid_t, bool> in;
        for (bool grew = true; grew;) {
          grew = false;
          for (const ProcInfo& p : all) {
            if (p.state == 'Z' || in.contains(p.pid) || (p.sid != program && !in.contains(p.ppid))) continue;
            in[p.pid] = true, grew = true;
            tree.push_back(p);
          }
        }
        return tree;
      },
      [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
      },
      terminal);
}

// A keeper started and waiting for what to run: its pid, and the installer's
// end of its socket.
struct Keeper {
  pid_t pid = 0;
  Fd life;
};

// Starts a keeper: this program's own file in keeper mode, out of the
// installer's session (its terminal's signals are the installer's to
// handle), with every signal blocked until it has set its own handlers.
// posix_spawn returns once the keeper's exec has begun; loading the program
// goes on in the keeper. An error value is an errno value.
std::expected<Keeper, int> startKeeper() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(errno);
  Keeper k;
  k.life = Fd(ends[0]);
  const Fd theirs(ends[1]);
  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.a, theirs.fd, 0);
  posix_spawn_file_actions_addopen(&fa.a, 1, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa.a, 1, 2);
  SpawnAttr attr(POSIX_SPAWN_SETSID);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr.a, &all);
  std::string self = "/proc/self/exe", mode(keeperArg);
  char* keeperArgv[] = {self.data(), mode.data(), nullptr};
  if (const int rc = ::posix_spawn(&k.pid, self.c_str(), &fa.a, &attr.a, keeperArgv, environ); rc != 0)
    return std::unexpected(rc);
  return k;
}

// The keeper Prepare readied for the next Start, if any.
std::mutex readiedMu;
std::optional<Keeper> readied;

std::optional<Keeper> takeReadied() {
  std::lock_guard lock(readiedMu);
  return std::exchange(readied, std::nullopt);
}
} // namespace

void Prepare() {
  std::lock_guard lock(readiedMu);
  if (readied) return;
  if (auto k = startKeeper()) readied = std::move(*k);
}

struct Proc::Impl {
  Fd conout;  // the terminal's master side: output, and input never written
  Fd life;    // the socket to the keeper: its end tells the keeper we are gone
  // Shared with the waiter thread; it outlives a Proc dropped without Wait,
  // so the thread never writes into freed memory.
  std::shared_ptr<Exit> exit = std::make_shared<Exit>();
  std::thread waiter;
  pid_t pid = 0;
  bool ended = false;  // the keeper has ended: what is left is drained, then 0

  ~Impl() {
    if (waiter.joinable()) waiter.detach();
    // From now on Kill leaves the program's pid alone.
    std::lock_guard lock(startedMu);
    started.erase(pid);
  }
};

Proc::Proc() = default;
Proc::Proc(Proc&&) noexcept = default;
Proc& Proc::operator=(Proc&&) noexcept = default;
Proc::~Proc() = default;

Result<std::size_t> Proc::Read(char* buf, std::size_t n) {
  if (!impl || impl->conout.fd < 0) return 0;
  for (;;) {
    const ssize_t got = ::read(impl->conout.fd, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    // EIO: no process holds the terminal any more.
    if (errno == EIO) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(sysError("read conout"));
    // The program has ended and its output is read (a read with nothing ready
    // first moves what the terminal still buffers): the end, even if a
    // descendant still holds the terminal.
    if (impl->ended) return 0;
    pollfd p[2] = {{impl->conout.fd, POLLIN, 0}, {impl->exit->done.fd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return std::unexpected(sysError("read conout"));
    if (p[1].revents & POLLIN) impl->ended = true;
  }
}

std::int64_t Proc::Wait() {
  if (!impl) return 0;
  if (impl->waiter.joinable()) impl->waiter.join();
  const int code = impl->exit->code;
  impl.reset();
  // The pid is reaped and may soon name another process.
  Pid = 0;
  return code;
}

Result<Proc> Start(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
  auto program = lookPath(dir, name);
  if (!program) return std::unexpected(program.error());

  Proc proc;
  proc.impl = std::make_unique<Proc::Impl>();
  Proc::Impl& im = *proc.impl;
  if (im.exit->done.fd < 0) return std::unexpected(sysError("eventfd"));
  im.conout = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (im.conout.fd < 0) return std::unexpected(sysError("open pseudo terminal"));
  char slaveName[128];
  if (::grantpt(im.conout.fd) != 0 || ::unlockpt(im.conout.fd) != 0 ||
      ::ptsname_r(im.conout.fd, slaveName, sizeof slaveName) != 0)
    return std::unexpected(sysError("open pseudo terminal"));
  if (::fcntl(im.conout.fd, F_SETFL, O_NONBLOCK) != 0) return std::unexpected(sysError("open pseudo terminal"));
  // Held until the program has it open, so the terminal never sees its last
  // holder leave before the program arrives.
  Fd slave(::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.fd < 0) return std::unexpected(sysError(std::string("open ") + slaveName));
  const winsize size{rows, cols, 0, 0};
  if (::ioctl(slave.fd, TIOCSWINSZ, &size) != 0) return std::unexpected(sysError("set terminal size"));

  // A program started from no folder runs in the installer's present one,
  // not the one a readied keeper was started in.
  std::error_code ec;
  const std::string folder = (dir.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(dir, ec)).string();
  const std::string plan = planOf(::getpid(), *program, folder, slaveName, args, environment({}));
  std::optional<Keeper> waiting = takeReadied();
  pid_t keeper = 0;
  StartNote note{};
  for (;;) {
    Keeper k;
    if (waiting) {
      k = std::move(*waiting);
    } else {
      auto fresh = startKeeper();
      if (!fresh) return std::unexpected(sysError("start " + *program, fresh.error()));
      k = std::move(*fresh);
    }
    // The keeper answers once the program runs, or with why it does not.
    bool sent = true;
    for (std::size_t at = 0; sent && at < plan.size();) {
      const ssize_t n = ::send(k.life.fd, plan.data() + at, plan.size() - at, MSG_NOSIGNAL);
      if (n > 0) at += static_cast<std::size_t>(n);
      sent = n > 0 || errno == EINTR;
    }
    const bool answered = sent && readFull(k.life.fd, reinterpret_cast<char*>(&note), sizeof note);
    if (answered && note.kind == StartNote::started && note.value > 0) {
      keeper = k.pid;
      im.life = std::move(k.life);
      break;
    }
    k.life = Fd();
    (void)waitFor(k.pid);
    // A readied keeper that ended while it waited (killed): a fresh one.
    if (!answered && waiting) {
      waiting.reset();
      continue;
    }
    const int err = answered && note.kind == StartNote::failed ? note.value : ECHILD;
    return std::unexpected(sysError("start " + *program, err));
  }
  const pid_t pid = note.value;
  {
    // Registered before the waiter can reap the keeper.
    std::lock_guard lock(startedMu);
    started[pid] = Started{keeper, false, im.exit};
  }

  proc.Pid = pid;
  im.pid = pid;
  im.waiter = std::thread([pid, keeper, exit = im.exit, terminal = std::string(slaveName)] {
    // Wait without reaping, then reap under the lock, so Kill never sees the
    // keeper's pid free while it still counts the program as unreaped.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    bool waited = false;
    {
      std::lock_guard lock(startedMu);
      waited = waitStatus(keeper, status);
      if (auto it = started.find(pid); it != started.end()) it->second.reaped = true;
    }
    // The keeper only ever leaves by exiting with the program's code: killed,
    // it left the tree to itself.
    if (waited && WIFSIGNALED(status)) endOrphanedTree(pid, terminal);
    exit->code = !waited ? 255 : WIFSIGNALED(status) ? 128 + SIGKILL : exitCode(status);
    const std::uint64_t one = 1;
    while (::write(exit->done.fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  });
  return proc;
}

void Kill(std::int64_t pid) {
  std::lock_guard lock(startedMu);
  const auto it = started.find(static_cast<pid_t>(pid));
  if (it == started.end() || it->second.reaped) return;
  // The keeper is this process's child and unreaped while the lock is held:
  // its pid is still its own. A stopped keeper is woken to hear the request.
  // Nothing here waits: the end shows as the end of the program's output.
  ::kill(it->second.keeper, SIGCONT);
  ::kill(it->second.keeper, SIGTERM);
}

struct Child::Impl {
  pid_t pid = 0;
  std::mutex mu;
  std::optional<int> code;  // once waited for: a pid is reaped only once
};

Result<std::int64_t> Child::wait() {
  if (!impl) return std::unexpected(Error::make("no process"));
  std::lock_guard lock(impl->mu);
  if (!impl->code) {
    auto code = waitFor(impl->pid);
    if (!code) return std::unexpected(code.error());
    impl->code = *code;
  }
  return *impl->code;
}

namespace {

// Starts cmd with its standard output on out (-1: the installer's) and its
// input from /dev/null.
Result<Child> spawn(const Cmd& cmd, int out) {
  auto program = lookPath(cmd.dir, cmd.name);
  if (!program) return std::unexpected(program.error());
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.a, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa.a, out, 1);
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa.a, cmd.dir.c_str());
  const SpawnAttr attr(0);
  const std::vector<char*> argv = argvOf(*program, cmd.args);
  std::vector<std::string> env = environment(cmd.env);
  const std::vector<char*> envp = pointers(env);
  pid_t pid = 0;
  if (const int rc = ::posix_spawn(&pid, program->c_str(), &fa.a, &attr.a, argv.data(), envp.data()); rc != 0)
    return std::unexpected(sysError("start " + *program, rc));
  Child child;
  child.pid = pid;
  child.impl = std::make_shared<Child::Impl>();
  child.impl->pid = pid;
  return child;
}

} // namespace

Result<Child> Cmd::start() const { return spawn(*this, -1); }

Result<std::string> Cmd::output() const {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(sysError("pipe"));
  Fd readEnd(ends[0]), writeEnd(ends[1]);
  auto child = spawn(*this, writeEnd.fd);
  if (!child) return std::unexpected(child.error());
  writeEnd = Fd();
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(readEnd.fd, buf, sizeof buf);
    if (got > 0) {
      out.append(buf, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      const Error err = sysError("read output of " + name);
      readEnd = Fd();
      (void)child->wait();
      return std::unexpected(err);
    }
  }
  if (auto st = exitStatus(child->wait()); !st) return std::unexpected(st.error());
  return out;
}

bool found(const std::string& name) { return lookPath("", name).has_value(); }

} // namespace kestro::term

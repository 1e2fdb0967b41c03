// The runner on systems other than Windows: a pseudo terminal from
// posix_openpt, the program started by a keeper of its own (below) as the
// leader of a session of its own with the terminal as its controlling
// terminal, and a waiter thread per program. Plain children are started with
// posix_spawn, which reports a failed exec as a value and never runs our code
// between fork and exec.
//
// Kill asks the keeper to end the program's tree. It acts only on programs
// whose keeper has not been reaped yet: the keeper is the installer's own
// child, so its pid can't name another process until then, and the keeper
// only signals its own unreaped children.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Blocks until pid has ended; its exit code.
Result<int> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(sysError("wait for process " + std::to_string(pid)));
  }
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

// The keeper: a process forked from the installer that runs the program as its
// child and is the subreaper of everything the program starts, so whatever
// detaches itself (a double fork, a new session, a cleared environment) still
// has the keeper as an ancestor. It passes the program's exit code on as its
// own, and ends the whole tree when asked to by a signal: Kill's, or the one
// the kernel sends when the installer dies. Once the program has ended
// normally it leaves at once, and what the program left running is let be.
//
// It never execs, and the installer has other threads whose locks it may have
// copied in a held state: from the fork on it makes only async-signal-safe
// system calls on memory prepared before the fork. It allocates nothing.

// What the keeper needs, all made before the fork.
struct KeeperPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* slave;  // the terminal's name
  const char* dir;    // null: the installer's
  int status;         // write end of the pipe the installer reads the start from
  pid_t installer;
  int maxFd;          // above every open descriptor, for systems without close_range
};

// A record on the status pipe. Up to two arrive: the program's pid from the
// keeper, and the cause if it could not be started.
struct StartNote {
  enum : std::int32_t { started = 1, failed = 2 } kind;
  std::int32_t value;  // a pid, or an errno value
};

// The signals that ask the keeper to end the tree. SIGTERM is also the one the
// kernel sends it when the installer's thread that started it ends.
constexpr int endSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t endAsked = 0;

void onEnd(int) { endAsked = 1; }
void onChild(int) {}

void tell(int fd, decltype(StartNote::kind) kind, int value) {
  const StartNote n{kind, value};
  while (::write(fd, &n, sizeof n) < 0 && errno == EINTR) {
  }
}

// Every signal back to its default action.
void defaultSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
}

// The started program: leads a session of its own whose controlling terminal
// is the pseudo terminal, in dir, with nothing blocked or ignored.
[[noreturn]] void runProgram(const KeeperPlan& p) {
  defaultSignals();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setsid();
  // The first terminal a session leader opens becomes its controlling one.
  const int tty = ::open(p.slave, O_RDWR);
  if (tty >= 0 && (!p.dir || ::chdir(p.dir) == 0)) {
    ::dup2(tty, 0), ::dup2(tty, 1), ::dup2(tty, 2);
    if (tty > 2) ::close(tty);
    ::execve(p.program, p.argv, p.envp);
  }
  tell(p.status, StartNote::failed, errno);
  _exit(127);
}

// The keeper's wait status of the program as an exit code: the code, or 128 +
// the signal that ended it.
int codeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Sends SIGKILL to every child of the keeper, as /proc lists them. A child
// stays the keeper's, its pid unused by any other, until the keeper reaps it,
// which happens only on this thread.
void killChildren() {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  const pid_t me = ::getpid();
  alignas(dirent64) char entries[8192];
  for (ssize_t n; (n = ::getdents64(proc, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(entries + at);
      at += d->d_reclen;
      pid_t pid = 0;
      const char* c = d->d_name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0) continue;
      // "pid (name) state ppid ...": the name may hold anything, so read after
      // its last ')'. It is at most 16 bytes long.
      char path[32], stat[256];
      const char* name = d->d_name;
      std::size_t len = 0;
      for (; name[len] != '\0' && len < 16; ++len) path[len] = name[len];
      const char tail[] = "/stat";
      for (std::size_t i = 0; i < sizeof tail; ++i) path[len + i] = tail[i];
      const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const ssize_t got = ::read(fd, stat, sizeof stat - 1);
      ::close(fd);
      if (got <= 0) continue;
      const char* close = nullptr;
      for (ssize_t i = 0; i < got; ++i)
        if (stat[i] == ')') close = stat + i;
      // ") S ppid"
      if (close == nullptr || close + 4 >= stat + got) continue;
      pid_t ppid = 0;
      for (c = close + 4; c < stat + got && *c >= '0' && *c <= '9'; ++c) ppid = ppid * 10 + (*c - '0');
      if (ppid == me) ::kill(pid, SIGKILL);
    }
  }
  ::close(proc);
}

// Ends the whole tree: kills every child, reaps, and again for the orphans
// that came to the keeper meanwhile, until it has no child left. Leaves with
// the program's exit code (128 + SIGKILL unless it had ended before).
[[noreturn]] void endTree(pid_t program, int code) {
  for (;;) {
    killChildren();
    int status = 0;
    pid_t r;
    bool reaped = false;
    while ((r = ::waitpid(-1, &status, WNOHANG)) > 0) {
      reaped = true;
      if (r == program) code = codeOf(status);
    }
    if (r < 0 && errno == ECHILD) _exit(code);
    if (!reaped) {
      const timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

[[noreturn]] void keep(const KeeperPlan& p) {
  // Signals stay blocked, as the installer's thread blocked them for the
  // fork, until the loop below waits for them.
  defaultSignals();
  struct sigaction end {};
  end.sa_handler = onEnd;
  sigfillset(&end.sa_mask);
  for (const int s : endSignals) ::sigaction(s, &end, nullptr);
  struct sigaction child {};
  child.sa_handler = onChild;
  sigfillset(&child.sa_mask);
  ::sigaction(SIGCHLD, &child, nullptr);

  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The installer may have died before the line above: then no signal comes.
  if (::getppid() != p.installer) _exit(128 + SIGKILL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Out of the installer's session: its terminal's signals are the
  // installer's to handle.
  ::setsid();

  // Hold nothing of the installer's: its terminal, sockets, locks and the
  // pseudo terminal's installer side (whose closing ends the output).
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
  const auto status = static_cast<unsigned>(p.status);
  if ((status > 3 && ::close_range(3, status - 1, 0) != 0) || ::close_range(status + 1, ~0u, 0) != 0) {
    for (int fd = 3; fd < p.maxFd; ++fd)
      if (fd != p.status) ::close(fd);
  }

  const pid_t program = _Fork();
  if (program == 0) runProgram(p);
  if (program < 0) {
    tell(p.status, StartNote::failed, errno);
    _exit(127);
  }
  tell(p.status, StartNote::started, program);
  ::close(p.status);

  sigset_t waiting;
  sigfillset(&waiting);
  sigdelset(&waiting, SIGCHLD);
  for (const int s : endSignals) sigdelset(&waiting, s);
  for (;;) {
    if (endAsked) endTree(program, 128 + SIGKILL);
    int status = 0;
    // Orphans of the tree come here; each is reaped as it ends.
    for (pid_t r; (r = ::waitpid(-1, &status, WNOHANG)) > 0;)
      if (r == program) _exit(codeOf(status));
    ::sigsuspend(&waiting);
  }
}

// A descriptor moved above the standard ones, which the keeper replaces.
int aboveStdio(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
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

// How long Kill waits for the tree to end.
constexpr int killWaitMs = 5000;
} // namespace

struct Proc::Impl {
  Fd conout;  // the terminal's master side: output, and input never written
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

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(sysError("pipe"));
  Fd statusRead(aboveStdio(ends[0])), statusWrite(aboveStdio(ends[1]));
  if (statusRead.fd < 0 || statusWrite.fd < 0) return std::unexpected(sysError("pipe"));

  const std::vector<char*> argv = argvOf(*program, args);
  std::vector<std::string> env = environment({});
  const std::vector<char*> envp = pointers(env);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  const KeeperPlan plan{program->c_str(), argv.data(), envp.data(), slaveName, dir.empty() ? nullptr : dir.c_str(),
                        statusWrite.fd, ::getpid(),
                        static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))};
  // No handler of the installer's may run in the keeper before it has set
  // its own: this thread's signals stay blocked across the fork.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t keeper = _Fork();
  if (keeper == 0) keep(plan);
  const int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (keeper < 0) return std::unexpected(sysError("start " + *program, forkErr));
  statusWrite = Fd();

  // The pipe ends once the program runs (or failed to): every end of it is
  // closed on exec or by the keeper.
  pid_t pid = 0;
  int failed = 0;
  StartNote note{};
  for (;;) {
    const ssize_t got = ::read(statusRead.fd, &note, sizeof note);
    if (got < 0 && errno == EINTR) continue;
    if (got != sizeof note) break;
    if (note.kind == StartNote::started) pid = note.value;
    if (note.kind == StartNote::failed) failed = note.value;
  }
  if (pid <= 0 || failed != 0) {
    (void)waitFor(keeper);
    return std::unexpected(sysError("start " + *program, failed != 0 ? failed : ECHILD));
  }
  {
    // Registered before the waiter can reap the keeper.
    std::lock_guard lock(startedMu);
    started[pid] = Started{keeper, false, im.exit};
  }

  proc.Pid = pid;
  im.pid = pid;
  im.waiter = std::thread([pid, keeper, exit = im.exit] {
    // Wait without reaping, then reap under the lock, so Kill never sees the
    // keeper's pid free while it still counts the program as unreaped.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    Result<int> code = 255;
    {
      std::lock_guard lock(startedMu);
      code = waitFor(keeper);
      if (auto it = started.find(pid); it != started.end()) it->second.reaped = true;
    }
    exit->code = code ? *code : 255;
    const std::uint64_t one = 1;
    while (::write(exit->done.fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  });
  return proc;
}

void Kill(std::int64_t pid) {
  std::shared_ptr<Exit> exit;
  {
    std::lock_guard lock(startedMu);
    const auto it = started.find(static_cast<pid_t>(pid));
    if (it == started.end() || it->second.reaped) return;
    // The keeper is this process's child and unreaped while the lock is held:
    // its pid is still its own.
    ::kill(it->second.keeper, SIGTERM);
    exit = it->second.exit;
  }
  // The waiter reports once the keeper has ended the tree and left.
  pollfd done{exit->done.fd, POLLIN, 0};
  while (::poll(&done, 1, killWaitMs) < 0 && errno == EINTR) {
  }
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

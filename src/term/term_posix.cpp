// The runner on systems other than Windows: a pseudo terminal from
// posix_openpt, the program spawned as the leader of a session of its own with
// the terminal as its controlling terminal, and a waiter thread per program.
// Children are started with posix_spawn, which reports a failed exec as a
// value and never runs our code between fork and exec.
//
// Every program started here carries a marker of its own in its environment,
// which its descendants inherit however they detach (a double fork and a new
// session leave no trace in the process tree), so Kill finds them all. Kill
// acts only on programs that are still running or not yet waited for, and
// signals through pidfds checked after opening, so a process id that was
// reaped and given to another process is never signalled.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "os/fd_posix.h"
#include "os/fs.h"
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
// same name.
std::vector<std::string> environment(const std::vector<std::string>& adds) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const std::string& add : adds) {
    const std::string key = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
    env.push_back(add);
  }
  return env;
}

// The environment variable that marks every process of one started program.
constexpr std::string_view markerName = "KESTRO_TREE=";

// A marker no other program of this or another installer carries.
std::string newMarker() {
  static std::atomic<std::uint64_t> count{0};
  static const std::uint64_t salt = std::random_device{}();
  return std::string(markerName) + std::to_string(::getpid()) + "-" + std::to_string(++count) + "-" +
         std::to_string(salt);
}

// A program started by Start, from its start until Wait: its marker, and
// whether the waiter has reaped it, after which its pid may belong to another.
struct Started {
  std::string marker;
  bool reaped = false;
};

// The started programs by pid. Kill holds the lock while it signals, and the
// waiter takes it to reap, so a pid Kill reads here is not reused meanwhile.
std::mutex startedMu;
std::unordered_map<pid_t, Started> started;

// envp for exec: pointers into env, then a null.
std::vector<char*> pointers(std::vector<std::string>& env) {
  std::vector<char*> v;
  for (std::string& e : env) v.push_back(e.data());
  v.push_back(nullptr);
  return v;
}

// One process as /proc shows it.
struct ProcInfo {
  pid_t pid, ppid, pgrp, sid;
  char state;
  bool marked;  // its environment holds the marker looked for
};

// Whether the environment of pid holds marker as a whole entry. Processes of
// other users can't be read, and don't carry it.
bool carries(pid_t pid, const std::string& marker) {
  const std::optional<std::string> env = readFile("/proc/" + std::to_string(pid) + "/environ");
  if (!env) return false;
  for (std::size_t at = 0; at < env->size();) {
    const std::size_t end = std::min(env->find('\0', at), env->size());
    if (std::string_view(*env).substr(at, end - at) == marker) return true;
    at = end + 1;
  }
  return false;
}

std::optional<ProcInfo> processInfo(pid_t pid, const std::string& marker) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The command name in parentheses may hold anything, so read after its end.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  ProcInfo p{pid, 0, 0, 0, '?', false};
  if (!(rest >> p.state >> p.ppid >> p.pgrp >> p.sid)) return std::nullopt;
  p.marked = carries(pid, marker);
  return p;
}

std::vector<ProcInfo> processes(const std::string& marker) {
  std::vector<ProcInfo> all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = processInfo(static_cast<pid_t>(std::stol(name)), marker)) all.push_back(*p);
  }
  return all;
}

// The processes of the program pid: those that carry its marker and, while
// pid itself is not reaped, pid with the members of its process group and
// session; then every descendant of these. Never the installer itself.
struct Family {
  pid_t pid;
  const Started& run;
  std::set<pid_t> found;

  bool seed(const ProcInfo& p) const {
    return p.marked || (!run.reaped && (p.pid == pid || p.pgrp == pid || p.sid == pid));
  }
  bool member(const ProcInfo& p) const { return p.pid != ::getpid() && (seed(p) || found.contains(p.ppid)); }

  // The live members as they stand now.
  std::vector<pid_t> scan() {
    const std::vector<ProcInfo> all = processes(run.marker);
    found.clear();
    for (const ProcInfo& p : all)
      if (seed(p)) found.insert(p.pid);
    for (bool grew = true; grew;) {
      grew = false;
      for (const ProcInfo& p : all)
        if (found.contains(p.ppid) && found.insert(p.pid).second) grew = true;
    }
    std::vector<pid_t> live;
    for (const ProcInfo& p : all)
      if (found.contains(p.pid) && p.state != 'Z' && p.pid != ::getpid()) live.push_back(p.pid);
    return live;
  }
};

// pidfds through the system calls themselves: Debian 12's C library declares
// its wrappers without C linkage, and older ones lack them.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdKill(int fd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0)); }

// Kills pid if it is still a member of family once a pidfd holds it: between
// the scan and now, the process may have ended and its pid gone to another.
void killMember(pid_t pid, const Family& family) {
  Fd fd(pidfdOpen(pid));
  if (fd.fd < 0) {
    // A kernel without pidfds (before 5.3) leaves only the plain signal.
    if (errno == ENOSYS) ::kill(pid, SIGKILL);
    return;
  }
  const auto now = processInfo(pid, family.run.marker);
  if (now && family.member(*now)) (void)pidfdKill(fd.fd);
}

} // namespace

struct Proc::Impl {
  // What the waiter thread shares with Proc; it outlives a Proc dropped
  // without Wait, so the thread never writes into freed memory.
  struct Exit {
    Fd done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    int code = 0;
  };

  Fd conout;  // the terminal's master side: output, and input never written
  std::shared_ptr<Exit> exit = std::make_shared<Exit>();
  std::thread waiter;
  pid_t pid = 0;
  bool ended = false;  // the child has ended: what is left is drained, then 0

  ~Impl() {
    if (waiter.joinable()) waiter.detach();
    // From now on Kill leaves the program's pid and its marked processes alone.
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
    // The child has ended and its output is read (a read with nothing ready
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
  // Held until the child has it open, so the terminal never sees its last
  // holder leave before the child arrives.
  Fd slave(::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.fd < 0) return std::unexpected(sysError(std::string("open ") + slaveName));
  const winsize size{rows, cols, 0, 0};
  if (::ioctl(slave.fd, TIOCSWINSZ, &size) != 0) return std::unexpected(sysError("set terminal size"));

  // In its new session the child's first terminal becomes its controlling one.
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.a, 0, slaveName, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa.a, 0, 1);
  posix_spawn_file_actions_adddup2(&fa.a, 0, 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa.a, dir.c_str());
  const SpawnAttr attr(POSIX_SPAWN_SETSID);
  const std::vector<char*> argv = argvOf(*program, args);
  std::string marker = newMarker();
  std::vector<std::string> env = environment({marker});
  const std::vector<char*> envp = pointers(env);
  pid_t pid = 0;
  {
    // Registered before the waiter can reap it.
    std::lock_guard lock(startedMu);
    if (const int rc = ::posix_spawn(&pid, program->c_str(), &fa.a, &attr.a, argv.data(), envp.data()); rc != 0)
      return std::unexpected(sysError("start " + *program, rc));
    started[pid] = Started{std::move(marker)};
  }

  proc.Pid = pid;
  im.pid = pid;
  im.waiter = std::thread([pid, exit = im.exit] {
    // Wait without reaping, then reap under the lock, so Kill never sees the
    // pid free while it still counts the program as unreaped.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    Result<int> code = 255;
    {
      std::lock_guard lock(startedMu);
      code = waitFor(pid);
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
  const auto target = static_cast<pid_t>(pid);
  if (target <= 1 || target == ::getpid()) return;
  std::lock_guard lock(startedMu);
  const auto it = started.find(target);
  if (it == started.end()) return;
  Family family{target, it->second, {}};
  // Kill everything found, look again for what escaped or appeared meanwhile,
  // until nothing of the family is alive.
  for (int round = 0; round < 200; ++round) {
    const std::vector<pid_t> live = family.scan();
    if (live.empty()) return;
    // An unreaped leader keeps its group's id from being reused.
    if (!family.run.reaped && target != ::getpgrp()) ::kill(-target, SIGKILL);
    for (const pid_t p : live) killMember(p, family);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "os/os.h"
#include "term/term.h"
#include "support/fakebin.h"
#include "support/read_all.h"
#include "support/tree.h"

namespace kestro::term {
namespace {

namespace fs = std::filesystem;

using testing::readAll;

// What a program did in its terminal.
struct Ran {
  std::string text;  // the output, cleaned
  std::int64_t code = -1;
};

Ran run(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
  auto p = Start(dir, name, args);
  if (!p) {
    ADD_FAILURE() << p.error().text();
    return {};
  }
  const std::string out = readAll(*p);
  return {Clean(out), p->Wait()};
}

Ran runSh(const std::string& script) { return run("", "sh", {"-c", script}); }

std::size_t openFds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Whether pid has ended: gone, or a zombie waiting for its parent.
bool ended(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
}

// A fresh folder for one test, removed after it.
struct scratchDir {
  fs::path path;
  scratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "kestro-term-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~scratchDir() { fs::remove_all(path); }
};

TEST(TermStart, OutputArrivesAsText) {
  const Ran r = runSh(
      "printf '\\033]0;Setup\\007\\033[?25l\\033[1;32mgreen\\033[0m done\\n';"
      "printf '10%%\\r20%%\\r30%%\\n';"
      "printf 'a\\033[3Cb\\033[5;1Hnext\\n'");
  EXPECT_EQ(r.text, "green done\n10%\r20%\r30%\na   b\nnext\n");
  EXPECT_EQ(r.code, 0);
}

TEST(TermStart, RunsInATerminalOfItsOwn) {
  scratchDir dir;
  ::setenv("KESTRO_TERM_TEST", "from the installer", 1);
  auto p = Start(dir.path.string(), "sh",
                 {"-c",
                  "stty size; test -t 0 && test -t 1 && echo tty; pwd; echo \"$KESTRO_TERM_TEST\";"
                  "set -- $(cat /proc/$$/stat); echo \"$1 $6\""});
  ASSERT_TRUE(p) << p.error().text();
  const std::string out = Clean(readAll(*p));
  const std::string pid = std::to_string(p->Pid);
  EXPECT_EQ(p->Wait(), 0);
  ::unsetenv("KESTRO_TERM_TEST");
  // pid and session id are the same: the child leads a session of its own.
  EXPECT_EQ(out, "50 250\ntty\n" + fs::canonical(dir.path).string() + "\nfrom the installer\n" + pid + " " + pid + "\n");
}

TEST(TermStart, ReturnsTheExitCode) {
  const struct {
    const char* script;
    std::int64_t code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 200", 200},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
      // The signals the keeper answers itself reach the program alone.
      {"kill -HUP $$", 128 + SIGHUP},
      {"kill -INT $$", 128 + SIGINT},
      {"kill -SEGV $$", 128 + SIGSEGV},
  };
  for (const auto& c : cases) EXPECT_EQ(runSh(c.script).code, c.code) << c.script;
}

TEST(TermStart, WaitLeavesNothingOpen) {
  const std::size_t before = openFds();
  auto p = Start("", "sh", {"-c", "echo hi"});
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_GT(openFds(), before);
  EXPECT_EQ(Clean(readAll(*p)), "hi\n");
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_EQ(openFds(), before);
}

TEST(TermStart, MissingProgramMakesNothing) {
  const std::size_t before = openFds();
  for (const char* name : {"kestro-no-such-program", "./kestro-no-such-program", "/nonexistent/sh"}) {
    auto p = Start("", name, {});
    ASSERT_FALSE(p) << name;
    EXPECT_NE(p.error().text().find(name), std::string::npos) << p.error().text();
    EXPECT_EQ(openFds(), before) << name;
  }
  auto c = Command("kestro-no-such-program", {}).start();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "\"kestro-no-such-program\": not found on PATH");
}

TEST(TermStart, FindsAProgramRelativeToItsFolder) {
  scratchDir dir;
  {
    std::ofstream f(dir.path / "setup.sh");
    f << "#!/bin/sh\necho set up \"$@\"\n";
  }
  fs::permissions(dir.path / "setup.sh", fs::perms::owner_all);
  EXPECT_EQ(run(dir.path.string(), "./setup.sh", {"a b"}).text, "set up a b\n");
}

TEST(TermKill, EndsAProgramWaitingForTheKeyboard) {
  auto p = Start("", "sh", {"-c", "echo ready; read line; echo got \"$line\""});
  ASSERT_TRUE(p) << p.error().text();
  std::atomic<bool> done = false;
  std::string out;
  std::thread reader([&] {
    out = readAll(*p);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the program got input it was never given";
  Kill(p->Pid);
  reader.join();
  EXPECT_EQ(Clean(out), "ready\n");
  EXPECT_EQ(p->Wait(), 128 + SIGKILL);
}

TEST(TermKill, EndsTheWholeTree) {
  // Three generations; one grandchild leaves the session and process group.
  // Each prints its pid once it is set up.
  auto p = Start("", "sh",
                 {"-c",
                  "echo p $$;"
                  "sh -c \"echo p \\$\\$;"
                  "  sh -c 'echo p \\$\\$; exec sleep 1000' &"
                  "  setsid sh -c 'echo p \\$\\$; exec sleep 1000' &"
                  "  wait\" &"
                  "wait"});
  ASSERT_TRUE(p) << p.error().text();
  std::set<pid_t> pids;
  std::string out;
  char buf[4096];
  while (pids.size() < 4) {
    auto n = p->Read(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0) << "output ended early: " << out;
    out.append(buf, *n);
    std::istringstream lines(Clean(out));
    for (std::string word; lines >> word;)
      if (word != "p") pids.insert(static_cast<pid_t>(std::stol(word)));
  }
  for (pid_t pid : pids) ASSERT_FALSE(ended(pid)) << pid;

  Kill(p->Pid);
  // SIGKILL lands a moment later: give the tree that moment, not more.
  std::set<pid_t> alive;
  testing::eventually([&] {
    alive.clear();
    for (pid_t pid : pids)
      if (!ended(pid)) alive.insert(pid);
    return alive.empty();
  });
  for (pid_t pid : alive) ::kill(pid, SIGKILL);  // leave no orphan behind, even on failure
  EXPECT_TRUE(alive.empty()) << alive.size() << " processes survived";
  readAll(*p);
  EXPECT_EQ(p->Wait(), 128 + SIGKILL);
}

TEST(TermKill, EndsWhatTriesToOutliveTheSetup) {
  scratchDir dir;
  const testing::hardTree tree(dir.path.string());
  const std::vector<std::string> cmd = tree.command();
  auto p = Start("", cmd[0], {cmd.begin() + 1, cmd.end()});
  ASSERT_TRUE(p) << p.error().text();
  const std::set<int> pids = tree.started();
  ASSERT_EQ(pids.size(), 4u) << readAll(*p);
  EXPECT_TRUE(pids.contains(static_cast<int>(p->Pid)));
  Kill(p->Pid);
  EXPECT_EQ(testing::survivors(pids), std::set<int>{});
  readAll(*p);
  EXPECT_EQ(p->Wait(), 128 + SIGKILL);
}

// The pid, parent and session of a live process, as /proc shows them.
struct Stat {
  pid_t ppid = 0, sid = 0;
  char state = '?';  // '?': gone
};
Stat statOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  Stat s;
  if (stat.empty()) return s;
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  pid_t pgrp;
  rest >> s.state >> s.ppid >> pgrp >> s.sid;
  return s;
}

TEST(TermKill, EndsADaemonThatDetachedAfterItsParentLeft) {
  // A double fork: the middle process leaves at once, and its child, once
  // orphaned, starts a session of its own and ignores the polite signals.
  scratchDir dir;
  std::ofstream(dir.path / "middle.sh") << "sh \"$(dirname \"$0\")/daemon.sh\" $$ &\nexit 0\n";
  std::ofstream(dir.path / "daemon.sh") << "trap '' TERM HUP\n"
                                           "while kill -0 \"$1\" 2>/dev/null; do sleep 0.01; done\n"
                                           "exec setsid sh -c 'trap \"\" TERM HUP; echo d $$; exec sleep 1000'\n";
  auto p = Start(dir.path.string(), "sh", {"-c", "sh middle.sh; exec sleep 1000"});
  ASSERT_TRUE(p) << p.error().text();
  std::string out;
  char buf[4096];
  pid_t daemon = 0;
  while (daemon == 0) {
    auto n = p->Read(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0) << "output ended early: " << out;
    out.append(buf, *n);
    std::istringstream words(Clean(out));
    std::string d, pid;
    if (words >> d >> pid && words.peek() == '\n') daemon = static_cast<pid_t>(std::stol(pid));
  }
  ASSERT_FALSE(ended(daemon));
  const Stat st = statOf(daemon);
  EXPECT_EQ(st.sid, daemon) << "the daemon leads a session of its own";
  EXPECT_NE(st.ppid, p->Pid) << "the daemon is no child of the setup";

  Kill(p->Pid);
  const bool survived = !testing::eventually([&] { return ended(daemon); });
  if (survived) ::kill(daemon, SIGKILL);
  EXPECT_FALSE(survived) << "the daemon survived";
  readAll(*p);
  EXPECT_EQ(p->Wait(), 128 + SIGKILL);
}

// A setup that turns on its keeper (the parent it sees) before Kill: one that
// stops it, and one that kills it. Either way, nothing of the tree is left:
// not the setup, nor a helper ignoring the polite signals, nor one whose
// parent has left.
TEST(TermKill, EndsTheTreeOfASetupThatStopsOrKillsItsKeeper) {
  const struct {
    const char* sig;
    char keeperState;  // what the keeper is once the setup has turned on it
  } cases[] = {{"STOP", 'T'}, {"KILL", 'Z'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    scratchDir dir;
    const std::string pids = (dir.path / "pids").string();
    std::ofstream(dir.path / "setup.sh")
        << "sh -c 'trap \"\" HUP TERM; echo $$ >> \"$1\"; exec sleep 1000' sh \"$1\" &\n"
           "sh -c 'sh -c \"trap \\\"\\\" HUP TERM; echo \\$\\$ >> \\\"\\$1\\\"; exec sleep 1000\" sh \"$1\" &' sh \"$1\"\n"
           "while [ \"$(wc -l < \"$1\")\" -lt 2 ]; do sleep 0.01; done\n"
           "echo $$ >> \"$1\"\n"
           "kill -" << c.sig << " $PPID\n"
           "exec sleep 1000\n";
    std::ofstream(pids).close();
    auto p = Start(dir.path.string(), "sh", {"setup.sh", pids});
    ASSERT_TRUE(p) << p.error().text();
    const pid_t keeper = statOf(static_cast<pid_t>(p->Pid)).ppid;
    std::set<int> up;
    ASSERT_TRUE(testing::eventually([&] {
      std::istringstream in(testing::readFile(pids));
      up.clear();
      for (int pid; in >> pid;) up.insert(pid);
      return up.size() == 3;
    }));
    // Kill comes only once the keeper is stopped, or killed (and not yet
    // reaped, or already: then gone).
    EXPECT_TRUE(testing::eventually([&] {
      const char st = statOf(keeper).state;
      return st == c.keeperState || st == '?';
    }));
    Kill(p->Pid);
    const std::set<int> left = testing::survivors(up);
    EXPECT_EQ(left, std::set<int>{});
    // On failure a stopped keeper would never end, nor Wait return.
    if (!left.empty()) ::kill(keeper, SIGCONT), Kill(p->Pid);
    readAll(*p);
    EXPECT_EQ(p->Wait(), 128 + SIGKILL);
  }
}

// A setup that ends on its own leaves what it started running (it may start
// the game at its end); one ended by SIGHUP, as the installer's death hangs up
// its terminal, counts as that death, maybe heard of before the death itself:
// then nothing it started is left.
TEST(TermStart, WhatASetupLeavesRunsOnUnlessItsTerminalHungUp) {
  const struct {
    const char* end;
    std::int64_t code;
    bool left;
  } cases[] = {{"exit 0", 0, true}, {"kill -HUP $$", 128 + SIGHUP, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    scratchDir dir;
    const std::string pid = (dir.path / "pid").string();
    auto p = Start("", "sh",
                   {"-c", "setsid env -i /bin/sh -c 'echo $$ > \"$1.part\"; mv \"$1.part\" \"$1\"; exec sleep 1000' sh \"$1\" &"
                          "while [ ! -e \"$1\" ]; do sleep 0.01; done; " + std::string(c.end),
                    "sh", pid});
    ASSERT_TRUE(p) << p.error().text();
    readAll(*p);
    EXPECT_EQ(p->Wait(), c.code);
    const int helper = std::stoi(testing::readFile(pid));
    const bool running = !testing::eventually([&] { return ended(helper); });
    ::kill(helper, SIGKILL);
    EXPECT_EQ(running, c.left);
  }
}

// This process's keepers that wait for a program: children started in
// keeper mode that have none yet.
std::set<pid_t> readyKeepers() {
  std::set<pid_t> ready;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    const Stat st = statOf(pid);
    if (st.ppid != ::getpid() || st.state == 'Z') continue;
    const std::string cmdline = testing::readFile((e.path() / "cmdline").string());
    const std::string children = testing::readFile("/proc/" + name + "/task/" + name + "/children");
    if (cmdline.find("--kestro-keeper") != std::string::npos && children.empty()) ready.insert(pid);
  }
  return ready;
}

// The keeper Prepare readied, once its exec shows (0 if none shows).
pid_t readied() {
  std::set<pid_t> ready;
  testing::eventually([&] { return (ready = readyKeepers()).size() == 1; });
  return ready.size() == 1 ? *ready.begin() : 0;
}

// The parent and folder a program sees, as "ppid folder".
std::string parentAndFolder() { return runSh("echo \"$PPID $(pwd)\"").text; }

// Prepare readies one keeper (a second call keeps it), and the next Start
// hands the program to it; the Start after has none ready and starts its
// own. Each runs its program in the folder the installer is in at the Start,
// not the one the keeper was readied in.
TEST(TermPrepare, TheNextStartUsesTheReadiedKeeper) {
  Prepare();
  Prepare();
  const pid_t keeper = readied();
  ASSERT_GT(keeper, 0);
  EXPECT_EQ(readyKeepers(), std::set<pid_t>{keeper});
  scratchDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path);
  const std::string first = parentAndFolder(), second = parentAndFolder();
  fs::current_path(before);
  const std::string here = fs::canonical(dir.path).string();
  EXPECT_EQ(first, std::to_string(keeper) + " " + here + "\n");
  EXPECT_NE(second.substr(0, second.find(' ')), std::to_string(keeper));
  EXPECT_EQ(second.substr(second.find(' ') + 1), here + "\n");
  EXPECT_EQ(readyKeepers(), std::set<pid_t>{});
}

// A readied keeper that ended before its Start (something killed it) is
// replaced at the Start.
TEST(TermPrepare, AReadiedKeeperThatEndedIsReplaced) {
  Prepare();
  const pid_t keeper = readied();
  ASSERT_GT(keeper, 0);
  ::kill(keeper, SIGKILL);
  ASSERT_TRUE(testing::eventually([&] { return ended(keeper); }));
  const Ran r = runSh("echo started");
  EXPECT_EQ(r.text, "started\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(statOf(keeper).state, '?') << "the dead keeper was reaped";
}

// A readied keeper that no Start used ends with the installer.
TEST(TermPrepare, AReadiedKeeperEndsWithTheInstaller) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t installer = ::fork();
  ASSERT_GE(installer, 0);
  if (installer == 0) {
    Prepare();
    const pid_t keeper = readied();
    (void)!::write(ends[1], &keeper, sizeof keeper);
    for (;;) ::pause();
  }
  ::close(ends[1]);
  pid_t keeper = 0;
  ASSERT_EQ(::read(ends[0], &keeper, sizeof keeper), static_cast<ssize_t>(sizeof keeper));
  ::close(ends[0]);
  ::kill(installer, SIGKILL);
  int status = 0;
  ::waitpid(installer, &status, 0);
  ASSERT_GT(keeper, 0);
  const bool survived = !testing::eventually([&] { return ended(keeper); });
  if (survived) ::kill(keeper, SIGKILL);
  EXPECT_FALSE(survived);
}

// The kernel's parent-death signal follows the thread that started the
// keeper: a setup runs on when that thread ends, as long as the installer
// lives.
TEST(TermPrepare, ASetupOutlivesTheThreadThatReadiedItsKeeper) {
  std::atomic<bool> started = false;
  std::thread readier([&] {
    Prepare();
    started.wait(false);
  });
  ASSERT_GT(readied(), 0);
  auto p = Start("", "sh", {"-c", "sleep 0.5; echo still here"});
  started = true;
  started.notify_one();
  readier.join();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(Clean(readAll(*p)), "still here\n");
  EXPECT_EQ(p->Wait(), 0);
}

// Sets the kernel's last handed-out pid, so the next process gets want; false
// where that can't be done (no privilege).
bool nextPidIs(pid_t want) {
  std::ofstream f("/proc/sys/kernel/ns_last_pid");
  f << want - 1;
  f.flush();
  return f.good();
}

TEST(TermKill, NeverSignalsAReapedPid) {
  auto p = Start("", "sh", {"-c", "exit 0"});
  ASSERT_TRUE(p) << p.error().text();
  const auto pid = static_cast<pid_t>(p->Pid);
  readAll(*p);
  // The waiter reaps the program on its own; Wait has not returned yet.
  while (fs::exists("/proc/" + std::to_string(pid))) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Another process takes the freed pid: a bystander Kill must leave alone.
  std::optional<Child> bystander;
  for (int tries = 0; tries < 50 && !bystander; ++tries) {
    if (!nextPidIs(pid)) GTEST_SKIP() << "the next pid can't be chosen here (needs root)";
    auto c = Command("sleep", {"1000"}).start();
    ASSERT_TRUE(c) << c.error().text();
    if (c->pid == pid)
      bystander = *c;
    else
      ::kill(static_cast<pid_t>(c->pid), SIGKILL), (void)c->wait();
  }
  ASSERT_TRUE(bystander) << "pid " << pid << " was not handed out again";
  Kill(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool hit = ended(pid);
  ::kill(pid, SIGKILL);
  (void)bystander->wait();
  EXPECT_FALSE(hit) << "Kill signalled the process that took a reaped pid";
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_EQ(p->Pid, 0) << "Wait clears the pid";

  // Nor does it signal a live process it did not start.
  auto other = Command("sleep", {"1000"}).start();
  ASSERT_TRUE(other) << other.error().text();
  Kill(other->pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool otherHit = ended(static_cast<pid_t>(other->pid));
  ::kill(static_cast<pid_t>(other->pid), SIGKILL);
  (void)other->wait();
  EXPECT_FALSE(otherHit) << "Kill signalled a process it did not start";
}

TEST(TermKill, IgnoresWhatIsGone) {
  auto c = Command("true", {}).start();
  ASSERT_TRUE(c) << c.error().text();
  ASSERT_TRUE(c->wait());
  Kill(c->pid);
  Kill(0);
  Kill(-1);
}

TEST(TermCommand, PassesArgumentsAsAList) {
  auto out = Command("printf", {"%s|", "a b", "$HOME", "*", "; echo no", ""}).output();
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "a b|$HOME|*|; echo no||");
}

TEST(TermCommand, SetsFolderAndEnvironment) {
  scratchDir dir;
  ::setenv("KESTRO_TERM_KEPT", "kept", 1);
  Cmd cmd = Command("sh", {"-c", "pwd; echo \"$KESTRO_TERM_KEPT $KESTRO_TERM_NEW $HOME\"; env | grep -c '^HOME='"});
  cmd.dir = dir.path.string();
  cmd.env = {"KESTRO_TERM_NEW=new=value", "HOME=/elsewhere"};
  auto out = cmd.output();
  ::unsetenv("KESTRO_TERM_KEPT");
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, fs::canonical(dir.path).string() + "\nkept new=value /elsewhere\n1\n");
}

// The installer settles TZ for its own speed; its children see the zone as
// the user left it, through either way of starting them.
TEST(TermCommand, ChildrenSeeTheTimeZoneAsTheUserLeftIt) {
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  const struct {
    const char* tz;  // null: unset
    const char* ours;
    const char* seen;
  } cases[] = {
      {nullptr, ":/etc/localtime", "unset"},
      {"Europe/Berlin", "Europe/Berlin", "Europe/Berlin"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz ? c.tz : "unset");
    if (c.tz)
      ::setenv("TZ", c.tz, 1);
    else
      ::unsetenv("TZ");
    settleTimeZone();
    ASSERT_NE(std::getenv("TZ"), nullptr);
    EXPECT_STREQ(std::getenv("TZ"), c.ours);
    const std::string script = "echo \"${TZ-unset}\"";
    auto out = Command("sh", {"-c", script}).output();
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, std::string(c.seen) + "\n");
    auto p = Start("", "sh", {"-c", script});
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(Clean(readAll(*p)), std::string(c.seen) + "\n");
    EXPECT_EQ(p->Wait(), 0);
  }
  if (saved)
    ::setenv("TZ", saved->c_str(), 1);
  else
    ::unsetenv("TZ");
}

TEST(TermCommand, ReportsTheExitStatus) {
  auto out = Command("sh", {"-c", "echo partial; exit 4"}).output();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "exit status 4");
  auto run = Command("sh", {"-c", "exit 5"}).run();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text(), "exit status 5");
  EXPECT_TRUE(Command("true", {}).run());

  auto c = Command("sh", {"-c", "exit 7"}).start();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->wait(), 7);
  EXPECT_EQ(c->wait(), 7) << "a second wait gives the same status";
}

TEST(TermCommand, ReapLeavesNoZombie) {
  auto c = Command("sh", {"-c", "exit 0"}).start();
  ASSERT_TRUE(c) << c.error().text();
  const auto pid = static_cast<pid_t>(c->pid);
  reap(*c);
  // The reaping thread takes its time; wait for it, with a generous bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists("/proc/" + std::to_string(pid)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "still a zombie";
}

} // namespace
} // namespace kestro::term

// The build run: build starts a build from the start, choice or fail screen;
// its task downloads the kestro's sources, runs the setup command in a pseudo
// console and hands the output to out, then finish. Only one build task runs at
// a time: a new build first ends the one before, and Cancel or closing the
// window ends it wherever it is, a download included.
#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app.h"
#include "build.h"
#include "fetch.h"
#include "os/fs.h"
#include "os/lock.h"
#include "os/os.h"
#include "term/term.h"

namespace kestro {

namespace {

// s with every from replaced by to.
std::string replaceAll(std::string s, std::string_view from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

} // namespace

std::vector<std::string> setupCommand(const manifest& m, const std::string& game,
                                      const std::vector<std::string>& ticked) {
  std::string choices;
  for (const std::string& id : m.picked(ticked)) choices += (choices.empty() ? "" : ",") + id;
  std::vector<std::string> cmd = perOS(m.Setup);
  for (std::string& arg : cmd) arg = replaceAll(replaceAll(std::move(arg), "{game}", game), "{choices}", choices);
  return cmd;
}

std::string logName(const std::string& name, std::time_t t) {
  localTime l = toLocal(t);
  char stampText[32];
  std::size_t n = std::strftime(stampText, sizeof stampText, "%Y%m%d-%H%M%S", &l.tm);
  return name + "-" + std::string(stampText, n) + ".log";
}

std::string logHeader(const std::string& repo, const std::string& rev, const std::string& game,
                      const std::string& dir) {
  return "kestro installer: " + repo + " at " + rev + ", " + std::string(osName) + "/" + std::string(archName) +
         "\ngame: " + game + "\nbuilding in: " + dir + "\n";
}

bool writesIntoGame(const manifest& m, const std::string& root, const std::string& game) {
  if (holds(join(root, m.name()), game)) return true;
  return std::ranges::any_of(m.Sources, [&](const source& s) { return holds(join(root, s.Dir), game); });
}

void App::build() {
  if (!m.isGame(st.Game)) return;
  // Two tasks would unpack into the same folders: the one before (after a
  // Cancel it is still ending) is ended and waited for.
  stopBuild();
  stopping = false;
  // Refused before anything is written: a build into the game's own folder,
  // and one of a kestro that another installer is building.
  std::string refused;
  fileLock held;
  if (writesIntoGame(m, st.Root, st.Game)) {
    refused = "The build would write into your game folder (" + st.Game + "). Choose another place to build.";
  } else {
    const std::string states = pathText(fsPath(stPath).parent_path());
    makeDirs(states);
    held = fileLock::take(join(states, m.name() + ".lock"));
    if (held.busy) refused = "Another installer is building " + m.Title + ".";
  }
  if (refused.empty()) save();
  auto now = std::chrono::system_clock::now();
  {
    std::lock_guard lk(mu);
    scr = scrWork;
    msg.clear();
    details = false;
    lines = {""};
    step = 0;
    steps = 0;
    stepText = "Getting the kestro's source";
    reason.clear();
    start = std::chrono::steady_clock::now();
  }
  if (!refused.empty()) {
    logPath.clear();
    setReason(refused);
    finish(-1, nullptr);
    return;
  }
  std::string logs = join(st.Root, "logs");
  std::error_code ec;
  std::filesystem::create_directories(fsPath(logs), ec);
  const std::string name = logName(m.name(), std::chrono::system_clock::to_time_t(now));
  std::FILE* log = openLog(logPath = join(logs, name));
  // Logs are created, never reused: a log of that name is another build's.
  for (int n = 2; log == nullptr && errno == EEXIST && n < 100; n++)
    log = openLog(logPath = join(logs, name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".log"));
  if (log != nullptr) {
    std::string head = logHeader(m.Repo, commit, st.Game, repoDir());
    (void)std::fwrite(head.data(), 1, head.size(), log);
    std::fflush(log);
  }
  try {
    // The task holds the lock; the system releases it when the task ends.
    task = std::jthread([this, log, held = std::move(held)] { finish(runBuild(log), log); });
  } catch (const std::system_error& e) {
    setReason(std::string("Could not start the build: ") + e.what());
    finish(-1, log);
  }
}

std::int64_t App::runBuild(std::FILE* log) {
  std::vector<source> srcs{{m.Repo, commit, m.name()}};
  srcs.insert(srcs.end(), m.Sources.begin(), m.Sources.end());
  for (const source& s : srcs) {
    out("Downloading " + s.Repo + " (" + s.Ref + ")\n", log);
    if (auto got = fetch(s.Repo, s.Ref, join(st.Root, s.Dir), web, &stopping); !got) {
      out(got.error().text() + "\n", log);
      if (stopping) return -2;
      setReason("Could not download " + s.Repo + ". Check the internet connection and try again.");
      return -1;
    }
    if (stopping) return -2;
  }

  std::vector<std::string> cmd;
  {
    // The choice screen changes Picked under mu.
    std::lock_guard lk(mu);
    cmd = setupCommand(m, st.Game, st.Picked.value_or(std::vector<std::string>{}));
  }
  if (cmd.empty()) {
    setReason("This installer has no setup command for " + std::string(osName) + ".");
    return -1;
  }
  std::string typed;
  for (const std::string& arg : cmd) typed += (typed.empty() ? "" : " ") + arg;
  out("\n> " + typed + "\n", log);

  auto proc = term::Start(repoDir(), cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
  if (!proc) {
    out(proc.error().text() + "\n", log);
    setReason("Could not start the setup: " + proc.error().text());
    return -1;
  }
  bool stopNow;
  {
    // Under the same lock as cancel: either it sees the pid or we see its stop.
    std::lock_guard lk(mu);
    stopNow = stopping;
    if (!stopNow) pid = proc->Pid;
  }
  if (stopNow) term::Kill(proc->Pid);

  std::array<char, 4096> buf;
  for (;;) {
    auto n = proc->Read(buf.data(), buf.size());
    if (!n || *n == 0) break;
    out(term::Clean(std::string_view(buf.data(), *n)), log);
  }
  std::int64_t code = proc->Wait();
  {
    // The process is gone: nothing may signal its id any more.
    std::lock_guard lk(mu);
    pid = 0;
  }
  return code;
}

void App::cancel() {
  std::int64_t running;
  {
    std::lock_guard lk(mu);
    running = pid;
    stopping = true;
    scr = scrStart;
    msg = "Stopped. Build again to carry on: finished steps are kept.";
  }
  if (running != 0) term::Kill(running);
}

void App::stopBuild() {
  if (!task.joinable()) return;
  std::int64_t running;
  {
    std::lock_guard lk(mu);
    running = pid;
    stopping = true;
  }
  if (running != 0) term::Kill(running);
  task.join();
}

} // namespace kestro

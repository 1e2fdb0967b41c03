// The build run: build starts a build from the start, choice or fail screen;
// its task downloads the kestro's sources, runs the setup command in a pseudo
// console and hands the output to out, then finish. Only one build task runs at
// a time: a new build first ends the one before, and Cancel or closing the
// window ends it wherever it is, a download included.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <cctype>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>

#include "app.h"
#include "build.h"
#include "cache.h"
#include "commands.h"
#include "fetch.h"
#include "log.h"
#include "os/fs.h"
#include "os/lock.h"
#include "os/os.h"
#include "os/volume.h"
#include "term/term.h"
#include "text.h"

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

bool networkPath(std::string_view p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() < 3 || !sep(p[0]) || !sep(p[1])) return false;
  // \\?\ and \\.\ name a local path or a device, unless it goes on with UNC.
  if ((p[2] == '?' || p[2] == '.') && (p.size() == 3 || sep(p[3]))) {
    std::string rest(p.substr(std::min<std::size_t>(p.size(), 4), 4));
    for (char& c : rest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return rest.size() == 4 && rest.starts_with("UNC") && sep(rest[3]);
  }
  return true;
}

std::string logName(const std::string& name, std::time_t t, int n) {
  localTime l = toLocal(t);
  char stampText[32];
  std::size_t len = std::strftime(stampText, sizeof stampText, "%Y%m%d-%H%M%S", &l.tm);
  return name + "-" + std::string(stampText, len) + (n > 1 ? "-" + std::to_string(n) : "") + ".log";
}

std::FILE* createLog(const std::string& dir, const std::string& name, std::time_t t, std::string& path) {
  path = join(dir, logName(name, t));
  // Bounded: a folder full of one second's logs is no reason to loop for ever.
  for (int n = 2; n <= 1000; ++n) {
    if (std::FILE* f = openLog(path)) return f;
    if (errno != EEXIST) break;
    path = join(dir, logName(name, t, n));
  }
  path = join(dir, logName(name, t));
  return nullptr;
}

std::string downloadText(std::string_view step, std::string_view repo, std::int64_t bytes, std::int64_t total,
                         double perSecond) {
  char text[96];
  if (total > 0)
    std::snprintf(text, sizeof text, ", %.1f of %.1f MB at %.1f MB/s", static_cast<double>(bytes) / 1e6,
                  static_cast<double>(total) / 1e6, perSecond / 1e6);
  else
    std::snprintf(text, sizeof text, ", %.1f MB at %.1f MB/s", static_cast<double>(bytes) / 1e6, perSecond / 1e6);
  return std::string(step) + ": " + std::string(repo) + text;
}

std::string retryText(const retryNote& n) {
  return "Trying again in " + std::to_string(n.wait.count()) + " s (try " + std::to_string(n.failed) + " of " +
         std::to_string(n.tries) + ").";
}

std::optional<std::chrono::seconds> lastTook(const std::string& logs, const std::string& name) {
  // Newest first: by the time the build began, then by the number a second
  // build within the same second added.
  struct log {
    std::string stamp;
    int n;
    std::string file;
  };
  std::vector<log> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fsPath(logs), ec)) {
    const std::string f = pathText(e.path().filename());
    if (f.size() < name.size() + 20 || !f.starts_with(name + "-") || !f.ends_with(".log")) continue;
    const std::string stamp = f.substr(name.size() + 1, 15);
    if (stamp[8] != '-' || std::ranges::count_if(stamp, [](char c) { return c >= '0' && c <= '9'; }) != 14) continue;
    const std::string rest = f.substr(name.size() + 16, f.size() - name.size() - 20);
    int n = 1;
    if (!rest.empty()) {
      if (rest.size() < 2 || rest.size() > 5 || rest[0] != '-' || rest.find_first_not_of("0123456789", 1) != std::string::npos)
        continue;
      n = std::stoi(rest.substr(1));
    }
    found.push_back({stamp, n, f});
  }
  std::ranges::sort(found, [](const log& a, const log& b) { return std::tie(a.stamp, a.n) > std::tie(b.stamp, b.n); });
  constexpr std::string_view mark = "\n== exit code ";
  for (const log& l : found) {
    auto text = readFile(join(logs, l.file));
    if (!text) continue;
    // The closing record is the log's last line; a log without one (a build
    // still running, or cut short) says nothing.
    std::size_t at = text->rfind(mark);
    if (at == std::string::npos || !text->ends_with("\n")) continue;
    std::string_view rec = std::string_view(*text).substr(at + mark.size());
    rec.remove_suffix(1);
    if (!rec.starts_with("0 after ")) continue;
    if (auto d = parseDuration(rec.substr(8))) return d;
  }
  return std::nullopt;
}

std::optional<std::chrono::seconds> parseDuration(std::string_view s) {
  std::int64_t total = 0, n = 0;
  bool digits = false;
  std::string_view units = "hms";
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      if (n > 1'000'000'000) return std::nullopt;
      n = n * 10 + (c - '0');
      digits = true;
      continue;
    }
    // Each unit once, in order, after a number.
    std::size_t u = units.find(c);
    if (!digits || u == std::string_view::npos) return std::nullopt;
    total += n * (units[u] == 'h' ? 3600 : units[u] == 'm' ? 60 : 1);
    units.remove_prefix(u + 1);
    n = 0;
    digits = false;
  }
  if (digits || s.empty() || !s.ends_with('s')) return std::nullopt;
  return std::chrono::seconds(total);
}

std::string logHeader(const std::string& repo, const std::string& rev, const std::string& game,
                      const std::string& dir) {
  return "kestro installer: " + repo + " at " + rev + ", " + std::string(osName) + "/" + std::string(archName) +
         "\ngame: " + game + "\nbuilding in: " + dir + "\n";
}

bool writesIntoGame(const manifest& m, const std::string& root, const std::string& game) {
  const std::optional<folderId> id = idOf(game);
  if (!id) return false;
  std::vector<std::string> written{root, join(root, "logs"), join(root, m.name())};
  for (const source& s : m.Sources) written.push_back(join(root, s.Dir));
  return std::ranges::any_of(written, [&](const std::string& w) {
    const std::vector<folderId> up = lineage(w);
    return std::ranges::find(up, *id) != up.end();
  });
}

std::string fullDiskNote(const std::string& root) {
  namespace fs = std::filesystem;
  // The build folder may not be there yet (a failure to make it): the disk
  // that would hold it counts.
  fs::path at = fsPath(root);
  std::error_code ec;
  fs::space_info room = fs::space(at, ec);
  while (ec && at.has_relative_path()) {
    at = at.parent_path();
    room = fs::space(at, ec);
  }
  if (ec || root.empty() || room.available >= 100'000'000) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(room.available) / 1e6);
  return " The disk that holds the build folder is full (" + std::string(text) + " free).";
}

namespace {

std::string intoGameReason(const std::string& game) {
  return "The build would write into your game folder (" + game + "). Choose another place to build.";
}

} // namespace

void App::build() {
  if (!m.isGame(st.Game)) return;
  // Saved as it stands, a name that is not UTF-8 would come back as another
  // folder at the next start.
  if (!validUtf8(st.Root) || !validUtf8(st.Game)) {
    msg = std::string(notTextName);
    return;
  }
  // Two tasks would unpack into the same folders: the one before (after a
  // Cancel it is still ending) is ended and waited for.
  stopBuild();
  stopping = false;
  // Refused before anything is written: a build into the game's own folder,
  // one whose setup could not run what it builds, and one of a kestro that
  // another installer is building. The kestro's lock beside the state file
  // covers this user's installers; the one in the build root those of other
  // users and other configuration folders.
  std::string refused;
  fileLock held, inRoot;
  if (writesIntoGame(m, st.Root, st.Game)) {
    refused = intoGameReason(st.Game);
  } else if (noExec(st.Root)) {
    refused = "The drive that holds " + st.Root +
              " does not allow running programs (it is mounted noexec). Choose another place to build.";
  } else {
    const std::string states = pathText(fsPath(stPath).parent_path());
    makeDirs(states);
    held = fileLock::take(join(states, m.name() + ".lock"));
    if (!held.busy) {
      makeDirs(st.Root);
      inRoot = fileLock::take(join(st.Root, ".kestro-build.lock"), m.Repo);
    }
    if (held.busy || inRoot.busy)
      refused = "Another installer is building " + m.Title + ".";
    else if (held.h == -1 && inRoot.h == -1)
      note("build of %s runs without a lock: neither %s nor %s could be made", m.Repo.c_str(),
           join(states, m.name() + ".lock").c_str(), join(st.Root, ".kestro-build.lock").c_str());
  }
  if (refused.empty()) save();
  auto now = std::chrono::system_clock::now();
  {
    std::lock_guard lk(mu);
    scr = scrWork;
    msg.clear();
    details = false;
    detailsBack = 0;
    lines = {""};
    step = 0;
    steps = 0;
    part = -1;
    stepText = "Getting the kestro's source";
    percent = -1;
    redrawn = false;
    reason.clear();
    start = std::chrono::steady_clock::now();
  }
  if (!refused.empty()) {
    logPath.clear();
    setReason(refused);
    finish(-1, nullptr);
    return;
  }
  // cmd refuses a network folder as its working folder and would run the
  // setup somewhere else.
  if (windows && networkPath(st.Root)) {
    logPath.clear();
    setReason("The build folder " + st.Root +
              " is on a network share, where the setup can't run. Choose a folder on this computer.");
    finish(-1, nullptr);
    return;
  }
  std::string logs = join(st.Root, "logs");
  makeDirs(logs);
  took = lastTook(logs, m.name());
  std::FILE* log = createLog(logs, m.name(), std::chrono::system_clock::to_time_t(now), logPath);
  if (log != nullptr) {
    std::string head = logHeader(m.Repo, commit, st.Game, repoDir());
    (void)std::fwrite(head.data(), 1, head.size(), log);
    std::fflush(log);
  }
  try {
    // The task holds the locks; the system releases them when the task ends.
    task = std::jthread([this, log, held = std::move(held), inRoot = std::move(inRoot)] {
      // What starts the setup loads while the sources download, so the
      // setup's start does not wait for it.
      term::Prepare();
      const std::int64_t code = runBuild(log);
      // A full disk is often why a build failed, whatever the setup said.
      finish(code, log, code != 0 && code != -2 ? fullDiskNote(st.Root) : "");
    });
  } catch (const std::system_error& e) {
    setReason(std::string("Could not start the build: ") + e.what());
    finish(-1, log);
  }
}

std::vector<source> App::buildSources() const {
  std::vector<source> srcs{{m.Repo, commit, m.name()}};
  srcs.insert(srcs.end(), m.Sources.begin(), m.Sources.end());
  return srcs;
}

std::int64_t App::runBuild(std::FILE* log) {
  std::string step;
  {
    std::lock_guard lk(mu);
    step = stepText;
  }
  const std::string kept = keptDir();
  for (const source& s : buildSources()) {
    out("Downloading " + s.Repo + " (" + s.Ref + ")\n", log);
    fetchHooks hooks{
        .stop = &stopping,
        .progress = downloadShown(step, s.Repo),
        .retrying =
            [&](const retryNote& n) {
              out(n.what + "\n" + retryText(n) + "\n", log);
              std::lock_guard lk(mu);
              stepText = step + ": " + s.Repo + " failed. " + retryText(n);
              part = -1;
            },
        .kept = kept,
        .reusing =
            [&](const std::string& path) {
              out("Using the archive downloaded before: " + path + "\n", log);
              std::lock_guard lk(mu);
              stepText = "Using the kestro's source downloaded before: " + s.Repo;
            },
        .game = st.Game,
    };
    auto got = fetch(s.Repo, s.Ref, join(st.Root, s.Dir), web, hooks);
    {
      std::lock_guard lk(mu);
      stepText = step;
      part = -1;
    }
    if (!got) {
      out(got.error().text() + "\n", log);
      if (stopping) return -2;
      // A folder that can't be written is no matter of the connection; the
      // reason names the folder to act on.
      const Error* sys = systemCause(got.error());
      if (intoGame(got.error()))
        setReason(intoGameReason(st.Game));
      else if (savingFailed(got.error()))
        setReason("Could not save the download of " + s.Repo + " in the temporary folder " + tempDir() + ": " +
                  (sys != nullptr ? sys->text() : got.error().text()) + ".");
      else if (sys != nullptr)
        setReason("Could not unpack " + s.Repo + ": " + sys->text() + ".");
      else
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
  return runSetup(cmd, log);
}

std::int64_t App::runSetup(const std::vector<std::string>& cmd, std::FILE* log) {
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
  term::Cleaner clean;
  for (;;) {
    auto n = proc->Read(buf.data(), buf.size());
    if (!n || *n == 0) break;
    out(clean.Clean(std::string_view(buf.data(), *n)), log);
  }
  out(clean.End(), log);
  std::int64_t code = proc->Wait();
  {
    // The process is gone: nothing may signal its id any more.
    std::lock_guard lk(mu);
    pid = 0;
  }
  return code;
}

std::function<void(std::int64_t, std::int64_t)> App::downloadShown(const std::string& step, const std::string& repo) {
  using clock = std::chrono::steady_clock;
  struct sample {
    clock::time_point t;
    std::int64_t bytes;
  };
  // The rate is taken over the last two seconds, so it follows a download
  // that slows down or stalls.
  auto recent = std::make_shared<std::deque<sample>>(1, sample{clock::now(), 0});
  return [this, step, repo, recent, shown = clock::time_point{}](std::int64_t got, std::int64_t total) mutable {
    const clock::time_point now = clock::now();
    // A try after a failed one starts from nothing.
    if (got < recent->back().bytes) recent->assign(1, sample{now, 0});
    if (now - shown < std::chrono::milliseconds(250)) return;
    shown = now;
    recent->push_back({now, got});
    while (recent->size() > 2 && now - (*recent)[1].t >= std::chrono::seconds(2)) recent->pop_front();
    const sample& from = recent->front();
    const double secs = std::chrono::duration<double>(now - from.t).count();
    const std::string text =
        downloadText(step, repo, got, total, secs > 0 ? static_cast<double>(got - from.bytes) / secs : 0);
    std::lock_guard lk(mu);
    stepText = text;
    part = total > 0 ? std::clamp(static_cast<double>(got) / static_cast<double>(total), 0.0, 1.0) : -1;
  };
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

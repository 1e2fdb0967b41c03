// The soak: rounds of the demo's build, each stopped at a random moment of its
// download, its unpacking or its setup and then built again to the end. First
// in this one process (App driven as the window drives it: build, Cancel,
// build again), then in fresh processes of the real demo installer (closed,
// or killed one time in four, at such a moment, and started again). After
// every round it records what could pile up: descriptors, threads, memory,
// processes left, temporary files and staging folders, kept archives, locks.
//   soak_bench ROUNDS [in|fresh|both]   (bench/soak.sh runs it)
// Last line: the first and last rounds' values and whether they are flat.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "settings.h"
#include "support/builds.h"
#include "support/tree.h"

extern char** environ;

namespace kestro {
namespace {

namespace fs = std::filesystem;
using clock_ = std::chrono::steady_clock;

// What one round leaves, looked at once it has ended.
struct sample {
  long fds = 0, threads = 0, rssKb = 0;  // of this process, or of the fresh one at its done screen
  long locks = 0;                         // file locks the installer holds
  long procs = 0;                         // processes still working in the build folder, or our children
  long temps = 0;                         // anything in the temporary folder
  long staging = 0;                       // staging folders anywhere in the build folder
  long kept = 0;                          // kept archives (a finished build removes its own)
  long logs = 0;                          // build logs: one per build, kept by design
};

long count(const fs::path& dir) {
  std::error_code ec;
  long n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) n++;
  return n;
}

long statusField(int pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// Locks (flock and fcntl) held by pid, from the system's table.
long locksOf(int pid) {
  std::ifstream f("/proc/locks");
  long n = 0;
  for (std::string line; std::getline(f, line);) {
    std::istringstream in(line);
    std::string num, kind, mode, access, who;
    in >> num >> kind >> mode >> access >> who;
    if (who == std::to_string(pid)) n++;
  }
  return n;
}

long childrenOf(int pid) {
  long n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string stat;
    std::getline(f, stat);
    // pid (comm) state ppid ...: comm may hold spaces, so read after its ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream in(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    in >> state >> ppid;
    if (ppid == pid) n++;
  }
  return n;
}

long stagingIn(const fs::path& root) {
  long n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(".kestro-unpack-")) n++;
  return n;
}

// The phases a round is stopped in.
enum phase { download, unpack, setup, phases };

struct soak {
  scratchDir dir;
  std::string root = dir / "root", game, tmp = dir / "tmp";
  std::mt19937 rng{std::random_device{}()};
  pid_t server = -1;  // the demo's service, in a process of its own so that its memory is not counted
  int port = KESTRO_DEMO_PORT;  // the demo installer's; this process's App is pointed at it too
  long hit[phases + 1] = {};
  long failures = 0;

  explicit soak(bool anyPort) {
    dir.dir("tmp");
    game = testing::sampleGame(dir, "game");
    dir.file("config/kestro-launcher/skyward-relay.json",
             "{\"game\": \"" + game + "\", \"root\": \"" + root + "\"}");
    for (auto [k, v] : {std::pair{"HOME", dir / "home"}, {"XDG_CONFIG_HOME", dir / "config"},
                        {"XDG_CACHE_HOME", dir / "cache"}, {"TMPDIR", tmp}, {"DEMO_STEP_SECONDS", "0.05"},
                        {"SDL_VIDEODRIVER", "offscreen"}})
      ::setenv(k, v.c_str(), 1);
    // Forked before this process has any other thread. Without fresh
    // installers, which ask the demo's port, any free port does; the child
    // says which through a pipe.
    int ports[2];
    if (::pipe(ports) != 0) std::exit(1);
    server = ::fork();
    if (server == 0) {
      demo::service svc;
      demo::sample(svc, KESTRO_DEMO_DIR);
      // Enough that unpacking takes a moment, sent fast enough that a round
      // takes about a second.
      svc.padding = 4'000'000;
      svc.rate = 40'000'000;
      httplib::Server srv;
      if (anyPort) port = srv.bind_to_any_port("127.0.0.1");
      else if (!srv.bind_to_port("127.0.0.1", port)) port = -1;
      (void)!::write(ports[1], &port, sizeof port);
      if (port > 0) {
        svc.mount(srv, "http://127.0.0.1:" + std::to_string(port));
        srv.listen_after_bind();
      }
      std::_Exit(1);
    }
    ::close(ports[1]);
    if (server < 0 || ::read(ports[0], &port, sizeof port) != sizeof port || port <= 0) {
      std::fprintf(stderr, "soak: the demo's service could not take port %d\n", KESTRO_DEMO_PORT);
      std::exit(1);
    }
    ::close(ports[0]);
    if (server < 0 || !testing::eventually([&] {
          httplib::Client c("127.0.0.1", port);
          return static_cast<bool>(c.Get("/"));
        })) {
      std::fprintf(stderr, "soak: the demo's service did not start\n");
      std::exit(1);
    }
  }
  ~soak() {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
  }

  // Whether the build is in phase p now, as the file system and processes show.
  bool in(phase p) {
    switch (p) {
      case download: return count(tmp) > 0;
      case unpack: return stagingIn(root) > 0;
      default: return !testing::processesIn(root).empty();
    }
  }
  // Waits (up to 10 s) for a random phase, then for a random part of it;
  // the phase the stop came in, as seen just before it.
  int stopMoment() {
    const phase p = static_cast<phase>(rng() % phases);
    const auto until = clock_::now() + std::chrono::seconds(10);
    while (!in(p) && clock_::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // A download of the padding takes about 0.1 s and the setup's steps 0.3 s;
    // unpacking is stopped as soon as it shows.
    const int most = p == download ? 80 : p == setup ? 300 : 0;
    if (most > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % most));
    for (phase q : {setup, unpack, download})
      if (in(q)) return q;
    return phases;
  }

  sample leftovers() {
    sample s;
    // The service is the one child this process keeps.
    s.procs = static_cast<long>(testing::processesIn(root).size()) + childrenOf(::getpid()) - 1;
    s.temps = count(tmp);
    s.staging = stagingIn(root);
    s.kept = count(dir / "cache/kestro-launcher");
    s.logs = count(root + "/logs");
    return s;
  }
  void measure(sample& s, int pid) {
    s.fds = count("/proc/" + std::to_string(pid) + "/fd");
    s.threads = statusField(pid, "Threads");
    s.rssKb = statusField(pid, "VmRSS");
    s.locks = locksOf(pid);
  }

  // One round in this process's App.
  sample inProcess(App& a) {
    a.build();
    hit[stopMoment()]++;
    a.cancel();
    testing::endBuild(a);
    a.build();
    testing::endBuild(a);
    if (a.scr != scrDone) {
      failures++;
      std::fprintf(stderr, "the build after the stop ended on screen %d: %s\n", a.scr, a.reason.c_str());
    }
    // Processes the setup left end on their own; give them a moment.
    testing::eventually([&] { return testing::processesIn(root).empty(); });
    sample s = leftovers();
    measure(s, ::getpid());
    return s;
  }

  // Starts the demo installer building; its pid.
  pid_t start() {
    std::vector<std::string> all{KESTRO_DEMO_BINARY, "-build"};
    std::vector<char*> argv;
    for (auto& x : all) argv.push_back(x.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  bool built() {
    return testing::readFile(dir / "config/kestro-launcher/skyward-relay.json").find("\"built\": \"" + commit) !=
           std::string::npos;
  }
  void forgetBuilt() {
    dir.file("config/kestro-launcher/skyward-relay.json", "{\"game\": \"" + game + "\", \"root\": \"" + root + "\"}");
  }

  // One round of fresh installers: one stopped, the next built to the end.
  sample fresh() {
    forgetBuilt();
    pid_t pid = start();
    if (pid < 0) std::exit(1);
    hit[stopMoment()]++;
    ::kill(pid, rng() % 4 == 0 ? SIGKILL : SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // A killed installer's keeper ends the setup it left.
    testing::eventually([&] { return testing::processesIn(root).empty(); });
    forgetBuilt();
    pid = start();
    sample s;
    if (testing::eventually([&] { return built(); })) {
      // The done screen settles once the state is saved.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      measure(s, pid);
    } else {
      failures++;
      std::fprintf(stderr, "a fresh installer did not finish its build\n");
    }
    ::kill(pid, SIGTERM);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
      failures++;
      std::fprintf(stderr, "a fresh installer ended with status %d\n", ws);
    }
    testing::eventually([&] { return testing::processesIn(root).empty(); });
    sample left = leftovers();
    left.fds = s.fds;
    left.threads = s.threads;
    left.rssKb = s.rssKb;
    left.locks = s.locks;
    return left;
  }
};

void print(const char* what, long round, const sample& s) {
  std::fprintf(stderr,
               "%s %ld: fds %ld, threads %ld, RSS %ld kB, locks %ld, processes left %ld, temporary files %ld, "
               "staging folders %ld, kept archives %ld, logs %ld\n",
               what, round, s.fds, s.threads, s.rssKb, s.locks, s.procs, s.temps, s.staging, s.kept, s.logs);
}

// Whether the last round's values are no higher than the first's: nothing
// left behind, no more descriptors, threads or locks, and RSS within 5 MB.
bool flat(const sample& first, const sample& last) {
  return last.fds <= first.fds && last.threads <= first.threads && last.locks <= first.locks && last.procs == 0 &&
         last.temps == 0 && last.staging == 0 && last.kept == 0 && last.rssKb - first.rssKb <= 5 * 1024;
}

int run(long rounds, const std::string& mode) {
  soak k(mode == "in");
  std::string result;
  bool ok = true;
  auto phase = [&](const char* what, const std::function<sample(long)>& round) {
    sample first, last;
    const auto t0 = clock_::now();
    for (long r = 1; r <= rounds; r++) {
      last = round(r);
      if (r == 1) first = last;
      print(what, r, last);
    }
    const double secs = std::chrono::duration<double>(clock_::now() - t0).count();
    const bool f = flat(first, last);
    ok = ok && f;
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s: %ld rounds, %.2f s each; first/last fds %ld/%ld, threads %ld/%ld, RSS %ld/%ld kB, "
                  "left %ld/%ld; stopped in download %ld, unpack %ld, setup %ld, between %ld: %s",
                  what, rounds, secs / static_cast<double>(rounds), first.fds, last.fds, first.threads, last.threads,
                  first.rssKb, last.rssKb, first.procs + first.temps + first.staging + first.kept + first.locks,
                  last.procs + last.temps + last.staging + last.kept + last.locks, k.hit[download], k.hit[unpack],
                  k.hit[setup], k.hit[phases], f ? "flat" : "NOT flat");
    std::fprintf(stderr, "%s\n", line);
    result += (result.empty() ? "" : "; ") + std::string(line);
    for (long& h : k.hit) h = 0;
  };
  if (mode == "in" || mode == "both") {
    auto a = std::make_unique<App>();
    auto m = testing::sampleManifest();
    if (!m) {
      std::fprintf(stderr, "soak: %s\n", m.error().text().c_str());
      return 1;
    }
    a->lines = {""};
    a->web = "http://127.0.0.1:" + std::to_string(k.port);
    a->load(*m);
    phase("in one process", [&](long) { return k.inProcess(*a); });
  }
  if (mode == "fresh" || mode == "both") phase("fresh processes", [&](long) { return k.fresh(); });
  if (k.failures > 0) ok = false;
  std::printf("%s%s\n", result.c_str(), k.failures > 0 ? "; builds that failed: see above" : "");
  return ok ? 0 : 1;
}

} // namespace
} // namespace kestro

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::atol(argv[1]) : 20;
  const std::string mode = argc > 2 ? argv[2] : "both";
  if (rounds < 1 || (mode != "in" && mode != "fresh" && mode != "both")) {
    std::fprintf(stderr, "usage: %s [ROUNDS] [in|fresh|both]\n", argv[0]);
    return 2;
  }
  return kestro::run(rounds, mode);
}

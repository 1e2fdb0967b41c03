// The real installer built against the demo's code-hosting service, run
// headless with -build: a whole build to the end, and a window closed while
// the setup runs.
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <regex>
#include <thread>

#include "settings.h"
#include "support/builds.h"
#include "support/fakebin.h"
#include "support/run.h"
#include "support/tree.h"
#include "support/xdisplay.h"

namespace kestro {
namespace {

using testing::eventually;
using testing::processesIn;
using testing::readFile;
using testing::runProgram;
using testing::tempArchives;

// The service on the port the demo installer was built against. slow makes
// the kestro's own source come slowly, without end.
struct demoServer {
  httplib::Server srv;
  demo::service svc;
  std::thread th;
  std::atomic<int> archives{0};  // source archives asked for
  explicit demoServer(bool slow = false) {
    srv.set_pre_routing_handler([this](const httplib::Request& q, httplib::Response&) {
      if (q.path.find("/archive/") != std::string::npos) archives++;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Routes match in the order they were added: this one before the service's.
    if (slow)
      srv.Get("/tarnquill/skyward-relay/archive/" + commit + ".zip", [](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("application/zip", [](std::size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          std::string piece(64 * 1024, 'z');
          return sink.write(piece.data(), piece.size());
        });
      });
    demo::sample(svc, KESTRO_DEMO_DIR);
    svc.mount(srv, "http://127.0.0.1:" + std::to_string(KESTRO_DEMO_PORT));
    EXPECT_TRUE(srv.bind_to_port("127.0.0.1", KESTRO_DEMO_PORT));
    th = std::thread([this] { srv.listen_after_bind(); });
  }
  ~demoServer() {
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    srv.stop();
    th.join();
  }
};

// A second service cannot take a port the first listens on: sharing it, the
// two would split the requests between them.
TEST(DemoService, KeepsItsPortToItself) {
  demo::service svc;
  httplib::Server first, second;
  svc.mount(first, "");
  svc.mount(second, "");
  const int port = first.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  EXPECT_FALSE(second.bind_to_port("127.0.0.1", port));
}

struct Demo : ::testing::Test {
  scratchDir dir;
  std::string game = testing::sampleGame(dir, "my game");
  std::string root = dir / "root";
  std::string stateFile = dir / "config/kestro-launcher/skyward-relay.json";

  void SetUp() override {
    dir.dir("tmp");
    dir.file("config/kestro-launcher/skyward-relay.json",
             "{\"game\": \"" + game + "\", \"root\": \"" + root + "\"}");
  }
  std::vector<std::string> env(const std::string& stepSeconds) {
    return {"SDL_VIDEODRIVER=offscreen", "HOME=" + dir / "home", "XDG_CONFIG_HOME=" + dir / "config",
            "XDG_CACHE_HOME=" + dir / "cache", "TMPDIR=" + dir / "tmp", "DEMO_STEP_SECONDS=" + stepSeconds};
  }
  std::string launcherLog() { return readFile(dir / "config/kestro-launcher/launcher.log"); }
  // The one build log, by its name.
  std::string buildLog() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root + "/logs", ec))
      if (std::regex_match(e.path().filename().string(), std::regex(R"(skyward-relay-\d{8}-\d{6}\.log)")))
        return e.path().string();
    return "";
  }
};

TEST_F(Demo, BuildsToTheEndThenStopsASetupWhenTheWindowCloses) {
  demoServer server;
  const std::string dirIn = root + "/skyward-relay";

  // A whole build; the window is closed once the build has been recorded.
  auto r = runProgram(KESTRO_DEMO_BINARY, {"-build"}, env("0"), [&](pid_t pid) {
    EXPECT_TRUE(eventually([&] { return readFile(stateFile).find("\"built\": \"" + commit) != std::string::npos; }));
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::string logFile = buildLog();
  ASSERT_FALSE(logFile.empty());
  std::string log = readFile(logFile);
  std::string head = "kestro installer: tarnquill/skyward-relay at " + commit + ", linux/amd64\ngame: " + game +
                     "\nbuilding in: " + dirIn + "\n" + "Downloading tarnquill/skyward-relay (" + commit +
                     ")\nDownloading tarnquill/relay-toolkit (5d0c3a7e9b1f2468ace013579bdf2468ace01357)\n\n> sh setup.sh --yes --game-dir " + game + "\n";
  EXPECT_TRUE(log.starts_with(head)) << log;
  // The setup's output, cleaned of its colours, carriage returns as line feeds.
  EXPECT_NE(log.find("[1/6] Checking the game files\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\n  75%\n  100%\n[6/6] Writing the launcher\n"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("Done: the launcher is in [^\n]*\n\n== exit code 0 after \\d+s\n$")))
      << log;
  EXPECT_NE(launcherLog().find(" setup exit 0:  (its output: " + logFile + ")\n"), std::string::npos)
      << launcherLog();
  EXPECT_NE(readFile(stateFile).find("\"built\": \"" + commit + "\""), std::string::npos) << readFile(stateFile);
  EXPECT_TRUE(std::filesystem::exists(dirIn + "/Skyward Relay (kestro).sh"));
  EXPECT_EQ(tempArchives(dir / "tmp"), std::vector<std::string>{});

  // Again, with a setup that takes long: the window closes while it runs.
  std::filesystem::remove_all(root + "/logs");
  std::filesystem::remove(dir / "config/kestro-launcher/launcher.log");
  r = runProgram(KESTRO_DEMO_BINARY, {"-build"}, env("40"), [&](pid_t pid) {
    EXPECT_TRUE(eventually([&] { return readFile(buildLog()).find("[1/6]") != std::string::npos; }));
    EXPECT_FALSE(processesIn(dirIn).empty());
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(processesIn(dir.str()), std::vector<int>{});
  EXPECT_TRUE(std::regex_search(readFile(buildLog()), std::regex("\n== exit code -2 after \\d+s\n$")))
      << readFile(buildLog());
  EXPECT_NE(launcherLog().find(" setup exit -2: "), std::string::npos) << launcherLog();
  EXPECT_EQ(tempArchives(dir / "tmp"), std::vector<std::string>{});
}

// A new user's whole way with the keyboard alone, in a real window: Tab
// round the start screen's buttons back to "Build my kestro", Enter builds,
// and on the done screen Enter plays.
TEST_F(Demo, BuildsAndPlaysWithTheKeyboardAlone) {
  if (!testing::haveXvfb() || !testing::haveXdotool()) GTEST_SKIP() << "needs Xvfb and xdotool";
  demoServer server;
  testing::xvfb x;
  ASSERT_FALSE(x.display.empty());
  testing::Env shown;  // for the installer and xdotool alike
  shown.set("DISPLAY", x.display);
  shown.set("SDL_VIDEODRIVER", "x11");
  const std::string played = root + "/skyward-relay/played.txt";
  auto r = runProgram(KESTRO_DEMO_BINARY, {},
                      {"HOME=" + dir / "home", "XDG_CONFIG_HOME=" + dir / "config", "TMPDIR=" + dir / "tmp",
                       "DEMO_STEP_SECONDS=0"},
                      [&](pid_t pid) {
                        std::string id;
                        EXPECT_TRUE(eventually([&] { return !(id = testing::xWindowOf(pid)).empty(); }));
                        EXPECT_EQ(testing::xdotool({"windowfocus", "--sync", id}), 0);
                        EXPECT_EQ(testing::xdotool({"key", "--delay", "50", "Tab", "Tab", "Tab", "Return"}), 0);
                        EXPECT_TRUE(eventually(
                            [&] { return readFile(stateFile).find("\"built\": \"" + commit) != std::string::npos; }));
                        EXPECT_EQ(testing::xdotool({"key", "Return"}), 0);
                        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(played); }));
                        kill(pid, SIGTERM);
                      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(played), "Skyward Relay started from " + game + "\n");
}

// A close request by signal during a download: the download is aborted, its
// archive removed, and the installer ends with status 0.
TEST_F(Demo, SignalsDuringADownloadCloseAndLeaveNothing) {
  demoServer server(true);
  for (const int sig : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    auto r = runProgram(KESTRO_DEMO_BINARY, {"-build"}, env("0"), [&](pid_t pid) {
      EXPECT_TRUE(eventually([&] { return !tempArchives(dir / "tmp").empty(); }));
      kill(pid, sig);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    EXPECT_FALSE(std::filesystem::exists(root + "/skyward-relay/Skyward Relay (kestro).sh"));
  }
}

// Whatever ends the installer during the setup, nothing the setup started
// outlives it: not a process detached with a cleared environment, nor one
// ignoring SIGHUP and SIGTERM, nor a double-forked one. SIGKILL leaves the
// installer no say: its keeper ends the tree, every time, though the
// terminal's hang-up may end the setup before the keeper hears of the death
// (which must not pass for the setup's own end).
TEST_F(Demo, NothingOfTheSetupOutlivesTheInstaller) {
  demoServer server;
  const testing::hardTree tree(dir.str());
  // The sample's setup starts the tree on its first pause.
  testing::FakeBin bin;
  bin.add("sleep", "if mkdir '" + dir / "tree/once" + "' 2>/dev/null; then sh '" + tree.script + "' '" +
                       tree.pids + "' & fi\nexec /bin/sleep \"$@\"");
  const struct {
    int sig;
    int status;
    int runs;
  } cases[] = {{SIGKILL, 128 + SIGKILL, 30}, {SIGTERM, 0, 1}, {SIGHUP, 0, 1}};
  for (const auto& c : cases) {
    for (int run = 1; run <= c.runs; ++run) {
      SCOPED_TRACE(std::string(strsignal(c.sig)) + ", run " + std::to_string(run));
      std::filesystem::remove_all(dir / "tree/once");
      std::filesystem::remove(tree.pids);
      std::set<int> pids;
      auto r = runProgram(KESTRO_DEMO_BINARY, {"-build"}, env("40"), [&](pid_t pid) {
        pids = tree.started();
        kill(pid, c.sig);
      });
      EXPECT_EQ(r.status, c.status) << r.err;
      ASSERT_EQ(pids.size(), 4u);
      ASSERT_EQ(testing::survivors(pids, std::chrono::seconds(3)), std::set<int>{});
      // The keeper itself may still be finishing its walk of the tree.
      ASSERT_TRUE(eventually([&] { return processesIn(dir.str()).empty(); }))
          << ::testing::PrintToString(processesIn(dir.str()));
    }
  }
}

// Whether pid (a child not yet waited for) ends within the time given.
bool endsWithin(pid_t pid, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!testing::ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A parent may hand the installer signals ignored or blocked (some service
// managers and shells do). They are its own again: the end of its setup is
// seen (with SIGCHLD ignored the kernel would take it), and SIGTERM closes it.
TEST_F(Demo, SignalsItsParentIgnoredOrBlockedAreItsOwnAgain) {
  demoServer server;
  for (const char* setting : {"--ignore-signal", "--block-signal"}) {
    SCOPED_TRACE(setting);
    SetUp();
    std::filesystem::remove_all(root + "/logs");
    bool closed = false;
    auto r = runProgram("/usr/bin/env", {setting, KESTRO_DEMO_BINARY, "-build"}, env("0"), [&](pid_t pid) {
      EXPECT_TRUE(eventually([&] { return readFile(stateFile).find("\"built\": \"" + commit) != std::string::npos; }));
      kill(pid, SIGTERM);
      closed = endsWithin(pid, std::chrono::seconds(10));
      if (!closed) kill(pid, SIGKILL);
    });
    EXPECT_TRUE(closed) << "SIGTERM did not close the installer";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testing::endsWithExit(readFile(buildLog()), "0")) << readFile(buildLog());
  }
}

// A setup that starts a helper as another user (root, through a setuid
// program, as sudo or pkexec do) that outlives the hang-up: the installer,
// run as nobody, may not signal it. Closing still ends within 5 s, gives the
// helper up and names it in the build log.
TEST_F(Demo, AHelperOfAnotherUserIsGivenUpAndNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to install a setuid helper and run as nobody";
  namespace fs = std::filesystem;
  demoServer server;
  // The programs where nobody may run them, whatever the build folder's access.
  scratchDir tools;
  fs::copy_file(KESTRO_DEMO_BINARY, tools / "kestro_demo");
  fs::copy_file(KESTRO_ROOT_HELPER, tools / "root-helper");
  ASSERT_EQ(::chmod((tools / "root-helper").c_str(), 04755), 0);
  const std::string helperPids = dir / "helper-pids";
  testing::FakeBin bin;
  bin.add("sleep", "if mkdir '" + dir / "once" + "' 2>/dev/null; then '" + tools / "root-helper" + "' '" +
                       helperPids + "' & fi\nexec /bin/sleep \"$@\"");
  for (const fs::path& d : {fs::path(tools.str()), fs::path(bin.dir.str())})
    fs::permissions(d, fs::perms(0755));
  for (const auto& e : fs::recursive_directory_iterator(dir.str())) (void)!::lchown(e.path().c_str(), 65534, 65534);
  ASSERT_EQ(::chown(dir.str().c_str(), 65534, 65534), 0);

  int helper = 0;
  bool closed = false;
  auto r = runProgram("/usr/bin/setpriv",
                      {"--reuid=65534", "--regid=65534", "--clear-groups", tools / "kestro_demo", "-build"},
                      env("40"), [&](pid_t pid) {
                        EXPECT_TRUE(eventually([&] { return !readFile(helperPids).empty(); }));
                        helper = std::atoi(readFile(helperPids).c_str());
                        kill(pid, SIGTERM);
                        closed = endsWithin(pid, std::chrono::seconds(5));
                        if (!closed) kill(pid, SIGKILL);
                      });
  if (helper > 0) ::kill(helper, SIGKILL);
  ASSERT_GT(helper, 0) << "the setuid helper did not start: " << r.err;
  EXPECT_TRUE(closed) << "closing took longer than 5 s";
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = readFile(buildLog());
  EXPECT_NE(log.find("Could not end process " + std::to_string(helper) +
                     " (root-helper): it belongs to another user.\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(testing::endsWithExit(log, "-2")) << log;
}

// Two installers on one kestro: while the first builds, the second's build is
// refused and writes nothing; the first goes on with its one build log.
TEST_F(Demo, ASecondInstallerDoesNotBuildTheSameKestro) {
  demoServer server;
  const std::string refused = " setup exit -1: Another installer is building Skyward Relay.\n";
  auto first = runProgram(KESTRO_DEMO_BINARY, {"-build"}, env("40"), [&](pid_t one) {
    EXPECT_TRUE(eventually([&] { return readFile(buildLog()).find("[1/6]") != std::string::npos; }));
    runProgram(KESTRO_DEMO_BINARY, {"-build"}, env("40"), [&](pid_t two) {
      EXPECT_TRUE(eventually([&] { return launcherLog().find(refused) != std::string::npos; })) << launcherLog();
      kill(two, SIGTERM);
    });
    kill(one, SIGTERM);
  });
  EXPECT_EQ(first.status, 0) << first.err;
  std::vector<std::string> logs;
  for (const auto& e : std::filesystem::directory_iterator(root + "/logs")) logs.push_back(e.path().string());
  EXPECT_EQ(logs, std::vector<std::string>{buildLog()});
  const std::string log = readFile(buildLog());
  EXPECT_EQ(log.find("kestro installer: ", 1), std::string::npos) << log;  // one build's
  EXPECT_TRUE(std::regex_search(log, std::regex("\n== exit code -2 after \\d+s\n$"))) << log;
  EXPECT_EQ(processesIn(dir.str()), std::vector<int>{});
}

// The sample setup stops at its first failed command: a launcher that can't
// be written (here a folder stands in its way) leaves no launcher and no
// word of success.
TEST_F(Demo, SetupStopsAtTheFirstFailedCommand) {
  dir.file("build/relay-toolkit/toolkit.txt", "x");
  dir.dir("build/skyward-relay/launcher.part");
  auto r = runProgram("/bin/sh",
                      {"-c", "cd \"$1\" && sh \"$2\" --game-dir \"$3\"", "sh", dir / "build/skyward-relay",
                       std::string(KESTRO_DEMO_DIR) + "/skyward-relay/setup.sh", game},
                      {"DEMO_STEP_SECONDS=0"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Writing the launcher"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Done:"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "build/skyward-relay/Skyward Relay (kestro).sh"));
}

// The sample's setup asked to fail once: the installer run again (as Try
// again does) downloads nothing, unpacks the kept archives and builds.
TEST_F(Demo, TryAgainAfterAFailureDownloadsNothing) {
  demoServer server;
  std::vector<std::string> failOnce = env("0");
  failOnce.push_back("DEMO_FAIL_ONCE=1");
  auto r = runProgram(KESTRO_DEMO_BINARY, {"-build"}, failOnce, [&](pid_t pid) {
    EXPECT_TRUE(eventually([&] { return launcherLog().find(" setup exit 1: ") != std::string::npos; }))
        << launcherLog();
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.archives, 2);
  std::filesystem::remove_all(root + "/logs");

  r = runProgram(KESTRO_DEMO_BINARY, {"-build"}, failOnce, [&](pid_t pid) {
    EXPECT_TRUE(eventually([&] { return readFile(stateFile).find("\"built\": \"" + commit) != std::string::npos; }));
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.archives, 2);
  const std::string log = readFile(buildLog());
  EXPECT_NE(log.find("Using the archive downloaded before: " + dir / "cache/kestro-launcher/"), std::string::npos)
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\n== exit code 0 after \\d+s\n$"))) << log;
}

} // namespace
} // namespace kestro

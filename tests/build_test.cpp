// Whole builds run in this process: App against the demo's code-hosting service
// on a loopback server, with real downloads and real setups in a pseudo
// terminal. The ways a build fails, and Cancel during the download and during
// the setup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sys/mount.h>
#endif

#include "app.h"
#include "build.h"
#include "os/lock.h"
#include "support/builds.h"
#include "support/fakebin.h"
#include "support/network_paths.h"
#ifdef __linux__
#include "support/mounts.h"
#endif
#include "support/server.h"
#include "support/tree.h"

namespace kestro {
namespace {

using testing::Env;
using testing::eventually;
using testing::processesIn;
using testing::readFile;
using testing::tempArchives;

struct BuildRun : ::testing::Test {
  scratchDir dir;
  Env env;
  testsupport::loopback srv;
  demo::service svc;
  std::unique_ptr<App> a = std::make_unique<App>();
  manifest m;
  std::string game;

  void SetUp() override {
    env.set("HOME", dir / "home");
    env.set("XDG_CONFIG_HOME", dir / "config");
    env.set("TMPDIR", dir / "tmp");
    env.set("DEMO_STEP_SECONDS", "0");
    env.set("XDG_CACHE_HOME", dir / "cache");
    dir.dir("tmp");
    demo::sample(svc, KESTRO_DEMO_DIR);
    // Every request, counted by path.
    srv.srv->set_pre_routing_handler([this](const httplib::Request& q, httplib::Response&) {
      std::lock_guard lk(countMu);
      asked[q.path]++;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // A source whose service is busy: the first answer asks for a second's
    // patience, the next one has it. And one that asks for an hour each time.
    srv.srv->Get("/tarnquill/busy/archive/main.zip", [this](const httplib::Request&, httplib::Response& r) {
      if (requests("/tarnquill/busy/archive/main.zip") == 1) {
        r.status = 503;
        r.set_header("Retry-After", "1");
        return;
      }
      r.set_content(demo::service::zipOf(std::string(KESTRO_DEMO_DIR) + "/relay-toolkit", "busy-main"),
                    "application/zip");
    });
    srv.srv->Get("/tarnquill/busier/archive/main.zip", [](const httplib::Request&, httplib::Response& r) {
      r.status = 503;
      r.set_header("Retry-After", "3600");
    });
    // 8 MB of known length: the first 2 MB at once, then nothing until the
    // client hangs up (or 20 seconds).
    srv.srv->Get("/tarnquill/stalling/archive/main.zip", [](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(8'000'000, "application/zip", [](std::size_t at, std::size_t, httplib::DataSink& sink) {
        if (at < 2'000'000) {
          std::string piece(100'000, 'z');
          return sink.write(piece.data(), piece.size());
        }
        for (int i = 0; i < 2000 && sink.is_writable(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
      });
    });
    // A source that comes slowly, for stops during a download: up to about
    // ten seconds, 64 KiB every 10 ms. Routes match in the order they were
    // added, so it comes before the service's.
    srv.srv->Get("/tarnquill/slow/archive/main.zip", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("application/zip", [n = 0](std::size_t, httplib::DataSink& sink) mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string piece(64 * 1024, 'z');
        if (++n > 1000 || !sink.write(piece.data(), piece.size())) {
          sink.done();
          return n <= 1000;
        }
        return true;
      });
    });
    svc.mount(*srv.srv, "http://127.0.0.1");
    srv.start();
    game = testing::sampleGame(dir, "my game");
    auto loaded = testing::sampleManifest();
    ASSERT_TRUE(loaded.has_value());
    m = *loaded;
  }

  void TearDown() override {
    a->stopBuild();
    EXPECT_EQ(tempArchives(dir / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(processesIn(dir.str()), std::vector<int>{});
  }

  void start() { testing::startBuild(*a, m, srv.url(), game, dir / "root"); }
  void end() { testing::endBuild(*a); }
  std::string output() { return testing::outputOf(*a); }
  std::string launcherLog() { return readFile(dir / "config/kestro-launcher/launcher.log"); }

  std::mutex countMu;
  std::map<std::string, int> asked;
  int requests(const std::string& path) {
    std::lock_guard lk(countMu);
    return asked[path];
  }
  // The archives kept in the cache folder.
  std::vector<std::string> kept() {
    std::vector<std::string> n;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir / "cache/kestro-launcher", ec))
      n.push_back(e.path().filename().string());
    return n;
  }
};

TEST_F(BuildRun, Succeeds) {
  start();
  EXPECT_EQ(a->scr, scrWork);
  end();
  EXPECT_EQ(a->scr, scrDone) << output();
  EXPECT_EQ(a->reason, "");
  EXPECT_EQ(a->launchers, std::vector<std::string>{dir / "root/skyward-relay/Skyward Relay (kestro).sh"});
  EXPECT_EQ(a->steps, 6);
  EXPECT_EQ(a->stepText, "Writing the launcher");
  // The kestro first at this installer's revision, then the further source.
  std::string out = output();
  auto own = out.find("Downloading tarnquill/skyward-relay (" + commit + ")\n");
  auto further = out.find("Downloading tarnquill/relay-toolkit (" + m.Sources[0].Ref + ")\n");
  auto typed = out.find("\n> sh setup.sh --yes --game-dir " + game + "\n");
  ASSERT_NE(own, std::string::npos) << out;
  EXPECT_LT(own, further);
  EXPECT_LT(further, typed);
  EXPECT_TRUE(std::filesystem::exists(dir / "root/relay-toolkit/toolkit.txt"));
  EXPECT_EQ(a->st.Built, commit);
  EXPECT_NE(readFile(a->stPath).find("\"built\": \"" + commit + "\""), std::string::npos);

  // Play starts the launcher the setup left.
  env.set("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", std::nullopt);
  a->play(a->launchers[0]);
  EXPECT_EQ(a->msg, "");
  EXPECT_TRUE(eventually([&] {
    return readFile(dir / "root/skyward-relay/played.txt") == "Skyward Relay started from " + game + "\n";
  }));
  EXPECT_TRUE(eventually([&] { return processesIn(dir.str()).empty(); }));
}

// The logs folder is 0755 whatever the umask.
TEST_F(BuildRun, LogsFolderMode) {
  mode_t old = umask(002);
  start();
  umask(old);
  end();
  struct stat st{};
  ASSERT_EQ(::stat((dir / "root/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(BuildRun, Failures) {
  const std::string os(osName);
  struct Case {
    const char* what;
    std::vector<source> sources;
    std::map<std::string, std::vector<std::string>> setup;
    std::string reason;  // the reason, or its beginning when it ends in "*"
    std::int64_t code;
    std::string seen;     // in the output
    std::string notSeen;  // not in the output
  };
  const std::vector<source> toolkit{{"tarnquill/relay-toolkit", "main", "relay-toolkit"}};
  const Case cases[] = {
      {"a further source is missing",
       {toolkit[0], {"tarnquill/missing", "main", "missing"}, {"tarnquill/other", "main", "other"}},
       {{"default", {"sh", "-c", "touch ran"}}},
       "Could not download tarnquill/missing. Check the internet connection and try again.", -1,
       "downloading tarnquill/missing: 404 Not Found\n", "tarnquill/other"},
      {"the setup says why it stopped", toolkit,
       {{"default", {"sh", "-c", "echo 'Setup stopped: first'; echo 'Setup stopped:  no compiler here '; exit 5"}}},
       "No compiler here", 5, "> sh -c", ""},
      {"no setup for this system", toolkit, {{"beos", {"sh", "-c", "touch ran"}}},
       "This installer has no setup command for " + os + ".", -1, "", "> "},
      {"an empty setup for this system beats the default", toolkit,
       {{os, {}}, {"default", {"sh", "-c", "touch ran"}}},
       "This installer has no setup command for " + os + ".", -1, "", "> "},
      {"the setup cannot start", toolkit, {{"default", {"no-such-setup-program", "{game}"}}},
       "Could not start the setup: *", -1, "no-such-setup-program", ""},
      {"the setup leaves no launcher", toolkit, {{"default", {"sh", "-c", "echo fine"}}},
       "The setup ended without making a launcher: nothing in the build folder matches " + m.Play + ".", 0, "fine",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "root");
    m.Sources = c.sources;
    m.Setup = c.setup;
    start();
    end();
    EXPECT_EQ(a->scr, scrFail);
    if (c.reason.ends_with("*")) {
      EXPECT_TRUE(a->reason.starts_with(c.reason.substr(0, c.reason.size() - 1))) << a->reason;
    } else {
      EXPECT_EQ(a->reason, c.reason);
    }
    std::string out = output();
    if (!c.seen.empty()) {
      EXPECT_NE(out.find(c.seen), std::string::npos) << out;
    }
    if (!c.notSeen.empty()) {
      EXPECT_EQ(out.find(c.notSeen), std::string::npos) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "root/skyward-relay/ran"));
    EXPECT_NE(launcherLog().find(" setup exit " + std::to_string(c.code) + ": " + a->reason + " (its output: " +
                                 a->logPath + ")\n"),
              std::string::npos)
        << launcherLog();
    EXPECT_TRUE(testing::endsWithExit(readFile(a->logPath), std::to_string(c.code)));
    EXPECT_TRUE(a->st.Built.empty());
  }
}

TEST_F(BuildRun, CancelDuringTheDownloadStartsNoSetup) {
  m.Sources = {{"tarnquill/slow", "main", "slow"}};
  m.Setup = {{"default", {"sh", "-c", "touch ran"}}};
  start();
  ASSERT_TRUE(eventually([&] { return !tempArchives(dir / "tmp").empty(); }));
  auto t0 = std::chrono::steady_clock::now();
  a->cancel();
  EXPECT_EQ(a->scr, scrStart);
  EXPECT_EQ(a->msg, "Stopped. Build again to carry on: finished steps are kept.");
  end();
  // The download was aborted, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(a->scr, scrStart);
  EXPECT_FALSE(std::filesystem::exists(dir / "root/skyward-relay/ran"));
  EXPECT_EQ(output().find("\n> "), std::string::npos) << output();
  EXPECT_TRUE(testing::endsWithExit(readFile(a->logPath), "-2")) << readFile(a->logPath);
  EXPECT_NE(launcherLog().find(" setup exit -2: The setup ended with exit code -2."), std::string::npos);
}

TEST_F(BuildRun, CancelDuringTheSetupEndsItsWholeTree) {
  m.Setup = {{"default", {"sh", "-c", "echo '[1/2] Waiting'; sleep 600 & sh -c 'sleep 600'; wait"}}};
  start();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->step == 1 && a->pid != 0;
  }));
  ASSERT_TRUE(eventually([&] { return processesIn(dir / "root").size() >= 3; }));
  a->cancel();
  EXPECT_EQ(a->scr, scrStart);
  end();
  EXPECT_EQ(a->scr, scrStart);
  EXPECT_EQ(a->pid, 0);
  EXPECT_TRUE(testing::endsWithExit(readFile(a->logPath), "-2")) << readFile(a->logPath);
  EXPECT_NE(launcherLog().find(" setup exit -2: "), std::string::npos);
}

// Closing the window during the setup ends every process the setup started,
// also those that detached themselves or ignore the polite signals.
TEST_F(BuildRun, ClosingTheWindowEndsTheSetupsWholeTree) {
  const testing::hardTree tree(dir.str());
  m.Setup = {{"default", tree.command()}};
  start();
  const std::set<int> pids = tree.started();
  ASSERT_EQ(pids.size(), 4u) << output();
  a->in.close = true;
  EXPECT_FALSE(a->Update());
  EXPECT_EQ(testing::survivors(pids), std::set<int>{});
  a->stopBuild();
  EXPECT_EQ(a->pid, 0);
}

// A run killed during its download and its unpacking left an archive and a
// staging folder: the next build removes them, and nothing that only looks
// like them.
TEST_F(BuildRun, RemovesWhatAKilledRunLeft) {
  const std::string archive = dir / "tmp/kestro-Ab12Cd.zip";
  const std::string staging = dir / "root/skyward-relay/.kestro-unpack-123456";
  dir.file("tmp/kestro-Ab12Cd.zip", "partial");
  std::filesystem::permissions(archive, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  dir.file("root/skyward-relay/.kestro-unpack-123456/0", "half");
  dir.file("root/skyward-relay/.kestro-unpack-123456/1", "");
  std::filesystem::permissions(staging, std::filesystem::perms::owner_all);
  // The user's own: readable by others, or named otherwise.
  dir.file("tmp/kestro-backup.zip", "mine");
  std::filesystem::permissions(dir / "tmp/kestro-backup.zip", std::filesystem::perms(0644));
  dir.file("tmp/kestro-notes.txt", "mine");
  start();
  end();
  EXPECT_EQ(a->scr, scrDone) << output();
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_TRUE(std::filesystem::exists(dir / "tmp/kestro-backup.zip"));
  EXPECT_TRUE(std::filesystem::exists(dir / "tmp/kestro-notes.txt"));
  std::filesystem::remove(dir / "tmp/kestro-backup.zip");
}

// One build at a time: building again right after a Cancel first ends the
// build before, which starts no setup, and then runs in full.
TEST_F(BuildRun, BuildAgainAfterCancel) {
  m.Setup = {{"default", {"sh", "-c", "touch ran; sleep 600"}}};
  // Downloads of the kestro itself happen first; the slow one follows.
  m.Sources = {{"tarnquill/slow", "main", "slow"}};
  start();
  ASSERT_TRUE(eventually([&] { return !tempArchives(dir / "tmp").empty(); }));
  a->cancel();
  m.Sources = {};
  m.Setup = {{"default", {"sh", "-c", "echo again"}}};
  start();
  end();
  EXPECT_EQ(a->scr, scrFail);  // the second build: no launcher
  EXPECT_FALSE(std::filesystem::exists(dir / "root/skyward-relay/ran"));
  EXPECT_NE(output().find("again"), std::string::npos);
  EXPECT_EQ(output().find("tarnquill/slow"), std::string::npos);
}

// A setup failing without a "Setup stopped:" line: the reason names the
// first error line of its output.
TEST_F(BuildRun, AFailureNamesItsFirstError) {
  m.Setup = {{"default",
              {"sh", "-c",
               "echo 'src/a.c:3:1: warning: unused'; echo 'src/a.c:4:5: error: x undeclared';"
               " echo 'src/b.c:1:1: error: later'; exit 1"}}};
  start();
  end();
  EXPECT_EQ(a->scr, scrFail);
  EXPECT_EQ(a->reason, "The setup ended with exit code 1. First error: src/a.c:4:5: error: x undeclared");
}

// A real Ninja build in the pseudo terminal: Ninja redraws its "[n/m]" status
// in place, and the step follows it while the build runs, not only at the end.
TEST_F(BuildRun, ProgressFollowsNinja) {
  env.set("TERM", "xterm");  // Ninja redraws its status only in a terminal it knows
  const std::string script =
      "printf 'rule cc\\n  command = sleep 0.3 && touch $out\\n  description = Compiling $out\\n' > build.ninja;"
      " for f in a b c d e f; do printf 'build %s.o: cc\\n' $f >> build.ninja; done;"
      " exec ninja -j1";
  m.Setup = {{"default", {"sh", "-c", script}}};
  start();
  std::vector<std::int64_t> seen;
  bool ended = false;
  while (!ended) {
    {
      std::lock_guard lk(a->mu);
      if (a->steps == 6 && (seen.empty() || seen.back() != a->step)) seen.push_back(a->step);
      ended = !a->later.empty();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  end();
  EXPECT_EQ(a->step, 6);
  EXPECT_EQ(a->stepText, "Compiling f.o");
  // Each of Ninja's counts in turn, several while it still ran.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
  EXPECT_GE(seen.size(), 4u) << ::testing::PrintToString(seen) << output();
  EXPECT_EQ(output().find("\x1b"), std::string::npos);
}

// While a source downloads, the step line shows its bytes and rate; the
// build log does not.
TEST_F(BuildRun, TheStepLineFollowsADownload) {
  m.Sources = {{"tarnquill/slow", "main", "slow"}};
  m.Setup = {{"default", {"sh", "-c", "touch ran"}}};
  start();
  const std::string head = "Getting the kestro's source: tarnquill/slow, ";
  std::vector<std::string> shown;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    if (a->stepText.starts_with(head) && (shown.empty() || shown.back() != a->stepText)) shown.push_back(a->stepText);
    return shown.size() >= 3;
  }));
  a->cancel();
  end();
  std::vector<double> got;
  for (const std::string& t : shown) {
    double mb = 0, rate = 0;
    ASSERT_EQ(std::sscanf(t.c_str() + head.size(), "%lf MB at %lf MB/s", &mb, &rate), 2) << t;
    EXPECT_GT(rate, 0) << t;
    EXPECT_TRUE(t.ends_with(" MB/s")) << t;
    got.push_back(mb);
  }
  EXPECT_LT(got.front(), got.back());
  EXPECT_EQ(readFile(a->logPath).find("MB/s"), std::string::npos);
}

// A temporary folder that can't take the download is named in the reason:
// that is the folder to act on, not the build folder nor the connection.
TEST_F(BuildRun, ATemporaryFolderThatCannotBeUsedIsNamed) {
  env.set("TMPDIR", dir / "missing");
  start();
  end();
  EXPECT_EQ(a->scr, scrFail);
  EXPECT_EQ(a->reason, "Could not save the download of tarnquill/skyward-relay in the temporary folder " +
                           dir / "missing" + ": No such file or directory.")
      << output();
}

#ifdef __linux__
// No room for a source, in the build folder or in the temporary folder: the
// reason names the place to free, with the system's words, nothing is left
// behind, and the build succeeds once there is room.
TEST_F(BuildRun, AFullDiskIsNamedAsTheReason) {
  struct Case {
    const char* full;
    std::string reason;
  };
  const Case cases[] = {
      {"root",
       "Could not unpack tarnquill/skyward-relay: No space left on device. The disk that holds the build folder is "
       "full (0.0 MB free)."},
      {"tmp", "Could not save the download of tarnquill/skyward-relay in the temporary folder " + dir / "tmp" +
                  ": No space left on device."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    std::filesystem::remove_all(dir / "root");
    auto disk = testing::mounted::tmpfs(dir / c.full, 0, "size=1m");
    if (!disk.skip.empty()) GTEST_SKIP() << disk.skip;
    testing::fill(disk.at);
    start();
    end();
    EXPECT_EQ(a->scr, scrFail);
    EXPECT_EQ(a->reason, c.reason) << output();
    EXPECT_EQ(tempArchives(dir / "tmp"), std::vector<std::string>{});
    // The build's own log and lock may stand in the build root; nothing of the source does.
    for (const auto& e : std::filesystem::recursive_directory_iterator(disk.at)) {
      if (e.path().parent_path().filename() == "logs" || e.path().filename() == ".kestro-build.lock") continue;
      EXPECT_TRUE(e.is_directory() || e.path().filename() == "filler") << e.path();
    }
    std::filesystem::remove(disk.at + "/filler");
    start();
    end();
    EXPECT_EQ(a->scr, scrDone) << a->reason << output();
    a->stopBuild();
  }
}

// A setup that fills the disk fails with its own words, and the reason adds
// that the disk is full; on a disk with room it doesn't.
TEST_F(BuildRun, ASetupThatFillsTheDiskIsToldOfAFullDisk) {
  struct Case {
    const char* what;
    bool small;
    std::string reason;
  };
  const Case cases[] = {
      {"a small disk, filled", true,
       "The setup ended with exit code 1. The disk that holds the build folder is full (0.0 MB free)."},
      {"a disk with room (the test's own)", false, "The setup ended with exit code 1."},
  };
  m.Sources.clear();
  m.Setup = {{"default", {"sh", "-c", "head -c 20000000 /dev/zero > fill 2>/dev/null; exit 1"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "root");
    std::optional<testing::mounted> disk;
    if (c.small) {
      disk.emplace(testing::mounted::tmpfs(dir / "root", 0, "size=8m"));
      if (!disk->skip.empty()) GTEST_SKIP() << disk->skip;
    }
    start();
    end();
    EXPECT_EQ(a->scr, scrFail);
    EXPECT_EQ(a->reason, c.reason) << output();
  }
}

// A build root on a drive that may run no program is refused before anything
// is written: the setup could run nothing it builds.
TEST_F(BuildRun, ANoexecBuildRootIsRefused) {
  auto disk = testing::mounted::tmpfs(dir / "drive", MS_NOEXEC, "size=8m");
  if (!disk.skip.empty()) GTEST_SKIP() << disk.skip;
  testing::startBuild(*a, m, srv.url(), game, dir / "drive/kestro");
  end();
  EXPECT_EQ(a->scr, scrFail);
  EXPECT_EQ(a->reason, "The drive that holds " + dir / "drive/kestro" +
                           " does not allow running programs (it is mounted noexec). Choose another place to build.");
  EXPECT_TRUE(std::filesystem::is_empty(disk.at));
}

// On a FAT drive (an SD card, a USB drive), which keeps no modes, the demo
// builds, and the state file is saved there too.
TEST_F(BuildRun, BuildsOnAFatDrive) {
  auto drive = testing::mounted::fat(dir / "fat.img", dir / "drive");
  if (!drive.skip.empty()) GTEST_SKIP() << drive.skip;
  env.set("XDG_CONFIG_HOME", dir / "drive/config");
  testing::startBuild(*a, m, srv.url(), game, dir / "drive/kestro");
  end();
  EXPECT_EQ(a->scr, scrDone) << a->reason << output();
  EXPECT_TRUE(std::filesystem::exists(dir / "drive/kestro/relay-toolkit/toolkit.txt"));
  EXPECT_NE(readFile(dir / "drive/config/kestro-launcher/skyward-relay.json").find("\"built\": \"" + commit + "\""),
            std::string::npos);
  EXPECT_NE(readFile(a->logPath).find("\n== exit code 0 after "), std::string::npos);
}

// Folders the installer makes are 0755 and its files 0644 whatever the
// umask: no other user may swap a script or a launcher before Play. The
// setup's own files follow the umask.
TEST_F(BuildRun, ModesWhateverTheUmask) {
  m.Setup = {{"default", {"sh", "-c", "mkdir -p made && touch made/file Play.sh"}}};
  m.Play = "Play.sh";
  const mode_t old = ::umask(0);
  start();
  end();
  ::umask(old);
  EXPECT_EQ(a->scr, scrDone) << a->reason << output();
  const std::pair<std::string, unsigned> modes[] = {
      {dir / "root", 0755},
      {dir / "root/logs", 0755},
      {a->logPath, 0644},
      {dir / "root/skyward-relay", 0755},
      {dir / "root/skyward-relay/launcher", 0755},
      {dir / "root/skyward-relay/README.md", 0644},
      {dir / "root/relay-toolkit", 0755},
      {dir / "config/kestro-launcher", 0755},
      {dir / "config/kestro-launcher/skyward-relay.json", 0644},
      {dir / "config/kestro-launcher/launcher.log", 0644},
      {dir / "root/skyward-relay/made", 0777},
      {dir / "root/skyward-relay/made/file", 0666},
  };
  for (const auto& [path, mode] : modes) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
  }
}
#endif

// The game folder is never written: a build that would write into it (the
// kestro's folder or a further source's folder is the game folder, or the
// build root lies inside it) is refused before anything is downloaded, and
// the game's files stay as they were.
TEST_F(BuildRun, RefusedWhenItWouldWriteIntoTheGameFolder) {
  namespace fs = std::filesystem;
  dir.dir("real");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  struct Case {
    const char* what;
    std::string root;
    std::string game;  // below the test's folder
    bool refused;
  };
  const Case cases[] = {
      {"the kestro's folder is the game folder", dir / "root", "root/skyward-relay", true},
      {"a further source's folder is it", dir / "root", "root/relay-toolkit", true},
      {"the kestro's folder through a link", dir / "linked", "real/skyward-relay", true},
      {"the build root inside the game folder", dir / "root/game/kestro", "root/game", true},
      {"the build root deeper in it", dir / "root/game/data/kestro", "root/game", true},
      {"the build root is the game folder", dir / "root", "root", true},
      {"beside it, under a longer name", dir / "root", "root/skyward-relay2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "root");
    fs::remove_all(dir / "real/skyward-relay");
    game = testing::sampleGame(dir, c.game);
    dir.file(c.game + "/README.md", "the game's own");
    // A folder of the game's own that the root may lie in.
    dir.file(c.game + "/data/levels.dat", "the game's own");
    testing::startBuild(*a, m, srv.url(), game, c.root);
    end();
    if (!c.refused) {
      EXPECT_EQ(a->scr, scrDone) << output();
      continue;
    }
    const std::string reason =
        "The build would write into your game folder (" + game + "). Choose another place to build.";
    EXPECT_EQ(a->scr, scrFail);
    EXPECT_EQ(a->reason, reason);
    EXPECT_EQ(output().find("Downloading"), std::string::npos) << output();
    EXPECT_NE(launcherLog().find(" setup exit -1: " + reason + "\n"), std::string::npos) << launcherLog();
    // Nothing in the game folder but the game's own files, as they were.
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(game))
      files.push_back(fs::relative(e.path(), game).string() + "=" + (e.is_directory() ? "" : readFile(e.path())));
    std::ranges::sort(files);
    EXPECT_EQ(files, (std::vector<std::string>{"README.md=the game's own", "RELAY.DAT=x", "RELAY.EXE=x",
                                               "data/levels.dat=the game's own", "data="}));
  }
}

// The design's own place for the game, the build folder's "game", builds:
// unpacking writes only the archive's entries. Only an archive with an entry
// that would land in the game folder is refused, before anything is written.
TEST_F(BuildRun, AGameInsideTheKestrosFolder) {
  namespace fs = std::filesystem;
  struct Case {
    const char* game;  // below the kestro's folder
    bool refused;
  };
  const Case cases[] = {
      {"game", false},
      {"old/game", false},
      {"launcher", true},  // the archive holds launcher/launcher.json
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game);
    fs::remove_all(dir / "root");
    const std::string rel = std::string("root/skyward-relay/") + c.game;
    game = testing::sampleGame(dir, rel);
    dir.file(rel + "/README.md", "the game's own");
    dir.file(rel + "/launcher.json", "the game's own");
    testing::startBuild(*a, m, srv.url(), game, dir / "root");
    end();
    EXPECT_EQ(readFile(game + "/README.md"), "the game's own");
    EXPECT_EQ(readFile(game + "/launcher.json"), "the game's own");
    if (!c.refused) {
      EXPECT_EQ(a->scr, scrDone) << a->reason << output();
      continue;
    }
    EXPECT_EQ(a->scr, scrFail);
    EXPECT_EQ(a->reason, "The build would write into your game folder (" + game + "). Choose another place to build.");
    // Nothing of the archive was written: the kestro's folder holds the game alone.
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir / "root/skyward-relay"))
      entries.push_back(fs::relative(e.path(), dir / "root/skyward-relay").string());
    std::ranges::sort(entries);
    EXPECT_EQ(entries, (std::vector<std::string>{"launcher", "launcher/README.md", "launcher/RELAY.DAT",
                                                 "launcher/RELAY.EXE", "launcher/launcher.json"}));
  }
}

#ifdef __linux__
// No second path to the game folder hides it: the game saved under a bind
// mount of the build root, or under a name in other letters on a FAT drive,
// is the kestro's folder all the same.
TEST_F(BuildRun, TheGameFolderByAnyPath) {
  struct Case {
    const char* what;
    std::function<testing::mounted()> mount;
    std::string root, game;  // the game's path reaches the kestro's folder
  };
  const Case cases[] = {
      {"a bind mount of the build root", [&] { return testing::mounted::bind(dir / "root", dir / "second"); },
       dir / "root", dir / "second/skyward-relay"},
      {"a name in other letters on a FAT drive", [&] { return testing::mounted::fat(dir / "fat.img", dir / "drive"); },
       dir / "drive/Builds", dir / "drive/BUILDS/SKYWARD-RELAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir / "root");
    dir.dir("root");
    testing::mounted drive = c.mount();
    if (!drive.skip.empty()) GTEST_SKIP() << drive.skip;
    game = testing::sampleGame(dir, c.game.substr(dir.str().size() + 1));
    testing::writeFile(game + "/README.md", "the game's own");
    testing::startBuild(*a, m, srv.url(), game, c.root);
    end();
    EXPECT_EQ(a->scr, scrFail);
    EXPECT_EQ(a->reason, "The build would write into your game folder (" + game + "). Choose another place to build.");
    EXPECT_EQ(readFile(game + "/README.md"), "the game's own");
  }
}

// One build into a build root at a time, whichever configuration folder an
// installer uses: a build holds a lock in the build root too, so another
// user's installer, or one with its configuration folder read-only, is
// refused while it runs. When no lock at all can be made, the build runs and
// launcher.log says so.
TEST_F(BuildRun, TheBuildRootLock) {
  const std::string rootLock = dir / "root/.kestro-build.lock";
  const std::string ownLock = dir / "config/kestro-launcher/skyward-relay.lock";
  // Another installer, with a configuration folder of its own, builds into
  // the same root.
  dir.dir("root");
  {
    fileLock other = fileLock::take(rootLock);
    ASSERT_NE(other.h, -1);
    start();
    end();
    EXPECT_EQ(a->scr, scrFail);
    EXPECT_EQ(a->reason, "Another installer is building Skyward Relay.");
    EXPECT_FALSE(std::filesystem::exists(dir / "root/skyward-relay"));

    // This one's configuration folder is read-only: no lock of its own.
    dir.dir("config/kestro-launcher");
    testing::mounted readOnly = testing::mounted::bind(dir / "config", dir / "config", true);
    if (!readOnly.skip.empty()) GTEST_SKIP() << readOnly.skip;
    start();
    end();
    EXPECT_EQ(a->reason, "Another installer is building Skyward Relay.");
    EXPECT_FALSE(std::filesystem::exists(dir / "root/skyward-relay"));
  }

  // The build holds the root's lock while it runs, naming the kestro.
  env.set("DEMO_STEP_SECONDS", "0.2");
  start();
  EXPECT_TRUE(fileLock::take(rootLock).busy);
  EXPECT_EQ(readFile(rootLock), "tarnquill/skyward-relay");
  end();
  EXPECT_EQ(a->scr, scrDone) << output();
  EXPECT_FALSE(fileLock::take(rootLock).busy);
  EXPECT_EQ(launcherLog().find("runs without a lock"), std::string::npos);

  // Neither lock can be made (a folder stands at each one's place).
  env.set("DEMO_STEP_SECONDS", "0");
  std::filesystem::remove(rootLock);
  std::filesystem::remove(ownLock);
  dir.dir("root/.kestro-build.lock");
  dir.dir("config/kestro-launcher/skyward-relay.lock");
  start();
  end();
  EXPECT_EQ(a->scr, scrDone) << output();
  EXPECT_NE(launcherLog().find(" build of tarnquill/skyward-relay runs without a lock: neither " + ownLock + " nor " +
                               rootLock + " could be made\n"),
            std::string::npos)
      << launcherLog();
}

// A home folder whose name is not UTF-8 can't be saved as the build root:
// saved as text it would name another folder at the next start. The start
// screen says so and a build writes nothing.
TEST_F(BuildRun, ARootNamedWithBytesThatAreNotText) {
  env.set("HOME", dir / "home\xff");
  a->web = srv.url();
  a->load(m);
  EXPECT_EQ(a->st.Root, dir / "home\xff/kestro");
  EXPECT_EQ(a->msg, notTextName);
  a->st.Game = game;
  a->build();
  end();
  EXPECT_EQ(a->scr, scrStart);
  EXPECT_EQ(a->msg, notTextName);
  EXPECT_FALSE(std::filesystem::exists(dir / "home\xff"));
  EXPECT_FALSE(std::filesystem::exists(a->stPath));
}
#endif

// One build of a kestro at a time across installers: while another holds the
// kestro's lock, a build is refused before anything is written; once the
// other lets go, it runs.
TEST_F(BuildRun, RefusedWhileAnotherInstallerBuildsTheKestro) {
  dir.dir("config/kestro-launcher");
  fileLock other = fileLock::take(dir / "config/kestro-launcher/skyward-relay.lock");
  ASSERT_NE(other.h, -1);
  start();
  end();
  EXPECT_EQ(a->scr, scrFail);
  EXPECT_EQ(a->reason, "Another installer is building Skyward Relay.");
  EXPECT_FALSE(std::filesystem::exists(dir / "root"));
  EXPECT_NE(launcherLog().find(" setup exit -1: Another installer is building Skyward Relay.\n"), std::string::npos);

  other = fileLock{};
  env.set("DEMO_STEP_SECONDS", "0.2");
  start();
  // The build holds the lock while it runs.
  EXPECT_TRUE(fileLock::take(dir / "config/kestro-launcher/skyward-relay.lock").busy);
  end();
  EXPECT_EQ(a->scr, scrDone) << output();
  EXPECT_FALSE(fileLock::take(dir / "config/kestro-launcher/skyward-relay.lock").busy);
}

// The refusal of a build root on a share is decided by text, built here too.
TEST(NetworkPath, WindowsSharesByTheirText) {
  for (const auto& [p, net] : testing::networkPaths) EXPECT_EQ(networkPath(p), net) << p;
}

// A setup that fails after the downloads: Try again unpacks the archives of
// immutable revisions kept from the first build, and downloads a branch again.
// What the first build unpacked and the user removed since comes back.
TEST_F(BuildRun, TryAgainReusesTheArchivesOfRevisions) {
  const std::string pinned = m.Sources[0].Ref;
  ASSERT_EQ(pinned.size(), 40u);
  m.Sources.push_back({"tarnquill/relay-toolkit", "main", "toolkit-branch"});
  const std::string own = "/tarnquill/skyward-relay/archive/" + commit + ".zip";
  const std::string toolkit = "/tarnquill/relay-toolkit/archive/" + pinned + ".zip";
  const std::string branch = "/tarnquill/relay-toolkit/archive/main.zip";
  env.set("DEMO_FAIL_ONCE", "1");
  start();
  end();
  ASSERT_EQ(a->scr, scrFail) << output();
  EXPECT_EQ(a->reason, "The demo fails once on purpose (DEMO_FAIL_ONCE=1). Press Try again.");
  EXPECT_EQ(kept().size(), 2u) << ::testing::PrintToString(kept());
  std::filesystem::remove(dir / "root/skyward-relay/README.md");
  std::filesystem::remove(dir / "root/relay-toolkit/toolkit.txt");

  a->build();  // Try again
  end();
  EXPECT_EQ(a->scr, scrDone) << output();
  EXPECT_EQ(requests(own), 1);
  EXPECT_EQ(requests(toolkit), 1);
  EXPECT_EQ(requests(branch), 2);
  std::string log = readFile(a->logPath);
  const std::string reused = "Using the archive downloaded before: " + dir / "cache/kestro-launcher/";
  EXPECT_NE(log.find("Downloading tarnquill/skyward-relay (" + commit + ")\n" + reused + "tarnquill_skyward-relay-" + commit + "-"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Downloading tarnquill/relay-toolkit (" + pinned + ")\n" + reused), std::string::npos) << log;
  EXPECT_NE(log.find("Downloading tarnquill/relay-toolkit (main)\n\n"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(dir / "root/skyward-relay/README.md"));
  EXPECT_TRUE(std::filesystem::exists(dir / "root/relay-toolkit/toolkit.txt"));
  // Built: the kept archives have served.
  EXPECT_EQ(kept(), std::vector<std::string>{});
}

// A kept archive whose bytes changed is not used: it is downloaded again.
TEST_F(BuildRun, TryAgainDownloadsAChangedKeptArchiveAgain) {
  env.set("DEMO_FAIL_ONCE", "1");
  start();
  end();
  ASSERT_EQ(a->scr, scrFail) << output();
  bool changed = false;
  for (const std::string& n : kept()) {
    if (!n.starts_with("tarnquill_skyward-relay-")) continue;
    std::string bytes = readFile(dir / ("cache/kestro-launcher/" + n));
    bytes[bytes.size() / 2] ^= 1;
    testing::writeFile(dir / ("cache/kestro-launcher/" + n), bytes);
    changed = true;
  }
  ASSERT_TRUE(changed);
  a->build();
  end();
  EXPECT_EQ(a->scr, scrDone) << output();
  EXPECT_EQ(requests("/tarnquill/skyward-relay/archive/" + commit + ".zip"), 2);
  EXPECT_EQ(requests("/tarnquill/relay-toolkit/archive/" + m.Sources[0].Ref + ".zip"), 1);
}

// A busy service: the step line says when the next try comes, the build log
// notes the failed try, and the build goes on.
TEST_F(BuildRun, ABusyServiceIsTriedAgain) {
  m.Sources = {m.Sources[0], {"tarnquill/busy", "main", "busy"}};
  start();
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->stepText == "Getting the kestro's source: tarnquill/busy failed. Trying again in 1 s (try 1 of 3).";
  }));
  end();
  EXPECT_EQ(a->scr, scrDone) << output();
  EXPECT_EQ(requests("/tarnquill/busy/archive/main.zip"), 2);
  EXPECT_NE(readFile(a->logPath).find("Downloading tarnquill/busy (main)\n503 Service Unavailable\nTrying again in 1 s "
                                      "(try 1 of 3).\n"),
            std::string::npos)
      << readFile(a->logPath);
}

// Cancel while a download waits for its next try: the build ends at once,
// not after the wait, and starts no setup.
TEST_F(BuildRun, CancelEndsTheWaitForTheNextTry) {
  m.Sources = {{"tarnquill/busier", "main", "busier"}};
  m.Setup = {{"default", {"sh", "-c", "touch ran"}}};
  start();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->stepText.ends_with("Trying again in 60 s (try 1 of 3).");
  }));
  auto t0 = std::chrono::steady_clock::now();
  a->cancel();
  end();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_EQ(a->scr, scrStart);
  EXPECT_EQ(requests("/tarnquill/busier/archive/main.zip"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "root/skyward-relay/ran"));
  EXPECT_TRUE(testing::endsWithExit(readFile(a->logPath), "-2")) << readFile(a->logPath);
}

// A download of known length that stalls: the step line gives the bytes of
// the whole, the bar moves within the step, and the rate, taken over the
// last two seconds, falls to nothing.
TEST_F(BuildRun, TheRateFollowsTheLastTwoSeconds) {
  m.Sources = {{"tarnquill/stalling", "main", "stalling"}};
  start();
  const std::string head = "Getting the kestro's source: tarnquill/stalling, ";
  double firstRate = -1, rate = -1, part = -1;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    double mb = 0, of = 0;
    if (!a->stepText.starts_with(head) ||
        std::sscanf(a->stepText.c_str() + head.size(), "%lf of %lf MB at %lf MB/s", &mb, &of, &rate) != 3)
      return false;
    EXPECT_EQ(of, 8.0) << a->stepText;
    if (firstRate < 0 && mb >= 2.0) firstRate = rate;
    part = a->part;
    return firstRate > 0 && rate == 0;
  })) << firstRate << " " << rate;
  EXPECT_NEAR(part, 0.25, 0.01);
  a->cancel();
  end();
}

// The clock line's estimate comes from the newest log of this kestro that
// closes with exit code 0.
TEST_F(BuildRun, TheEstimateComesFromTheLastSuccessfulBuild) {
  dir.file("root/logs/skyward-relay-20250101-100000.log", "kestro installer: ...\n\n== exit code 0 after 20m0s\n");
  dir.file("root/logs/skyward-relay-20250102-100000.log", "kestro installer: ...\n\n== exit code 0 after 14m2s\n");
  dir.file("root/logs/skyward-relay-20250103-100000.log", "kestro installer: ...\n\n== exit code 1 after 2m0s\n");
  dir.file("root/logs/skyward-relay-20250104-100000.log", "kestro installer: ...\nstill running\n");
  dir.file("root/logs/other-kestro-20250105-100000.log", "\n== exit code 0 after 1m0s\n");
  start();
  EXPECT_EQ(a->took, std::chrono::seconds(14 * 60 + 2));
  end();
}

} // namespace
} // namespace kestro

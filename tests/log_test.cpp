#include "log.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "fetch.h"
#include "os/error.h"
#include "support/builds.h"
#include "support/env.h"
#include "support/fakebin.h"
#include "support/run.h"
#include "support/server.h"

namespace kestro {
namespace {

using testing::Env;
using testing::readFile;

TEST(Log, StampInZones) {
  struct Case {
    const char* tz;
    const char* want;
  };
  // 2025-03-04T08:05:03Z
  const std::time_t t = 1741075503;
  const Case cases[] = {
      {"XXX-1", "2025-03-04T09:05:03+01:00"},
      {"UTC0", "2025-03-04T08:05:03Z"},
      {"XXX+3:30", "2025-03-04T04:35:03-03:30"},
  };
  Env env;
  for (const Case& c : cases) {
    env.set("TZ", c.tz);
    tzset();
    EXPECT_EQ(stamp(t), c.want) << c.tz;
  }
  env.set("TZ", std::nullopt);
  tzset();
}

// Each case points the configuration folder somewhere and checks where the record lands.
TEST(Log, RecordsGoToTheConfigFolderElseTheTemporaryFolder) {
  scratchDir dir;
  Env env;
  env.set("XDG_CONFIG_HOME", dir / "config");
  note("start %s %d", "x", 7);
  note("two\nlines, a\ttab, a\rreturn and \x1b[2J");
  std::string log = readFile(dir / "config/kestro-launcher/launcher.log");
  // One record is one line, whatever its text holds.
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_NE(log.find(" start x 7\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" two\\nlines, a\\ttab, a\\rreturn and \\x1b[2J\n"), std::string::npos) << log;
  EXPECT_EQ(log.substr(0, 2), "20");

  // No home to be found (no $HOME, a user the system doesn't know): the
  // temporary folder.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  env.set("TMPDIR", dir / "tmp");
  if (geteuid() != 0) GTEST_SKIP() << "becoming a user the system doesn't know needs root";
  dir.dir("tmp");
  std::filesystem::permissions(dir / "tmp", std::filesystem::perms::all);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        if (setuid(54321) != 0 || logPath() != dir / "tmp/kestro-launcher/launcher.log") std::_Exit(2);
        note("fallback");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(readFile(dir / "tmp/kestro-launcher/launcher.log").find(" fallback\n"), std::string::npos);
}

TEST(Log, UnwritableLogLosesTheRecordQuietly) {
  scratchDir dir;
  Env env;
  env.set("XDG_CONFIG_HOME", dir.str());
  // A file where the log's folder should be: works even for root.
  testing::writeFile(dir / "kestro-launcher", "not a folder");
  note("lost");
  EXPECT_EQ(readFile(dir / "kestro-launcher"), "not a folder");
}

class Guard : public ::testing::Test {
 protected:
  scratchDir dir;
  Env env;
  void SetUp() override {
    // Forked at the statement, so the child logs into this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    env.set("XDG_CONFIG_HOME", dir.str());
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", std::nullopt);
  }
  std::string log() { return readFile(dir / "kestro-launcher/launcher.log"); }
};

TEST_F(Guard, UncaughtExceptionBecomesPanicThenFatal) {
  EXPECT_EXIT(
      {
        guard();
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::ExitedWithCode(1), "The installer stopped: boom\n\nDetails: .*launcher.log");
  std::string l = log();
  auto panic = l.find(" panic: boom\n\t");
  auto stopped = l.find(" stopped: boom\n");
  ASSERT_NE(panic, std::string::npos) << l;
  ASSERT_NE(stopped, std::string::npos) << l;
  EXPECT_LT(panic, stopped);
}

TEST_F(Guard, FatalSignalBecomesPanicThenFatal) {
  EXPECT_EXIT(
      {
        guard();
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(1), "The installer stopped: signal: Segmentation fault");
  EXPECT_NE(log().find(" panic: signal: Segmentation fault\n"), std::string::npos) << log();
}

// Deep enough to overflow any stack; the volatile frame keeps it a real call.
int deep(int n) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(n);
  return n == 0 ? frame[0] : deep(n - 1) + frame[0];
}

// A stack overflow leaves no stack to report it on: the handler has its own.
TEST_F(Guard, StackOverflowBecomesPanicThenFatal) {
  EXPECT_EXIT(
      {
        guard();
        std::exit(deep(std::numeric_limits<int>::max()));
      },
      ::testing::ExitedWithCode(1), "The installer stopped: signal: Segmentation fault");
  EXPECT_NE(log().find(" stopped: signal: Segmentation fault\n"), std::string::npos) << log();
}

// The threads of the probe spend their time in the allocator; one of them gets
// the fault. Before the fault path stopped allocating, some rounds hung with
// that thread's arena locked.
TEST_F(Guard, FaultInsideTheAllocatorEndsEveryTime) {
  for (int round = 0; round < 20; round++) {
    std::filesystem::remove_all(dir / "kestro-launcher");
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    std::thread watchdog;
    std::string hung;  // where each thread stood when the watchdog struck
    // Generous: a round takes milliseconds; a hang is killed so the test reports it.
    auto r = testing::runProgram(KESTRO_FAULT_PROBE, {}, {}, [&](pid_t pid) {
      watchdog = std::thread([&, pid] {
        std::unique_lock lock(mu);
        if (cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; })) return;
        const std::string proc = "/proc/" + std::to_string(pid);
        for (const auto& task : std::filesystem::directory_iterator(proc + "/task"))
          hung += readFile((task.path() / "stat").string()) + " wchan " +
                  readFile((task.path() / "wchan").string()) + " syscall " +
                  readFile((task.path() / "syscall").string()) + "\n";
        kill(pid, SIGKILL);
      });
    });
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_one();
    watchdog.join();
    ASSERT_EQ(r.status, 1) << "round " << round << "\n" << r.err << hung << log();
    std::string l = log();
    auto panic = l.find(" panic: signal: Segmentation fault\n\t");
    auto stopped = l.find(" stopped: signal: Segmentation fault\n");
    ASSERT_NE(panic, std::string::npos) << l;
    ASSERT_NE(stopped, std::string::npos) << l;
    EXPECT_LT(panic, stopped);
    EXPECT_NE(r.err.find("The installer stopped: signal: Segmentation fault\n\nDetails: "), std::string::npos) << r.err;
  }
}

// With a display the box comes from a fresh copy of the program, which shows
// it and ends; SDL shows it through zenity when no X server answers.
TEST_F(Guard, FaultShowsTheBoxFromAFreshProcess) {
  testing::FakeBin bin;
  bin.add("zenity", "printf '%s\\n' \"$@\" > '" + dir / "box" + "'");
  auto r = testing::runProgram(KESTRO_FAULT_PROBE, {}, {"DISPLAY=:97"});
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_TRUE(testing::eventually([&] { return readFile(dir / "box").find("Details: ") != std::string::npos; }));
  EXPECT_NE(readFile(dir / "box").find("The installer stopped: signal: Segmentation fault\n\nDetails: " + dir.str() +
                                       "/kestro-launcher/launcher.log"),
            std::string::npos)
      << readFile(dir / "box");
}

// The fault path and fatal, struck while a download is under way, leave no
// temporary archive behind.
TEST_F(Guard, EndingDuringADownloadLeavesNoArchive) {
  const std::string tmp = dir / "tmp";
  dir.dir("tmp");
  env.set("TMPDIR", tmp);
  const struct {
    const char* what;
    void (*end)();
    const char* says;
  } ways[] = {
      {"a fault", [] { std::raise(SIGSEGV); }, "The installer stopped: signal: Segmentation fault"},
      {"fatal", [] { fatal(Error::make("boom")); }, "The installer stopped: boom"},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    // The slow server runs in the child: a thread of this process could hold
    // the allocator's lock when the child is forked, and the child would wait
    // on it for ever (the sanitizers' allocator has no fork handlers).
    EXPECT_EXIT(
        {
          testsupport::loopback srv;
          srv.srv->Get("/tarnquill/slow/archive/main.zip", [](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider("application/zip", [](std::size_t, httplib::DataSink& sink) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
              std::string piece(64 * 1024, 'z');
              return sink.write(piece.data(), piece.size());
            });
          });
          srv.start();
          guard();
          std::thread([&] { (void)fetch("tarnquill/slow", "main", dir / "dest", srv.url()); }).detach();
          testing::eventually([&] { return !testing::tempArchives(tmp).empty(); });
          way.end();
        },
        ::testing::ExitedWithCode(1), way.says);
    EXPECT_EQ(testing::tempArchives(tmp), std::vector<std::string>{});
  }
}

} // namespace
} // namespace kestro

// The real binary: its command line exits and its one fatal path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "support/fakebin.h"
#include "support/run.h"

namespace kestro {
namespace {

using testing::readFile;
using testing::runProgram;

TEST(Entry, CommandLineExits) {
  scratchDir dir;
  std::vector<std::string> env{"XDG_CONFIG_HOME=" + dir.str(), "HOME=" + dir.str()};
  auto help = runProgram(KESTRO_BINARY, {"-help"}, env);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-shots folder"), std::string::npos) << help.out;

  auto bad = runProgram(KESTRO_BINARY, {"--nope"}, env);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("flag provided but not defined: -nope"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("-shots folder"), std::string::npos) << bad.err;
  // The option parser ends the program before anything is logged.
  EXPECT_FALSE(std::filesystem::exists(dir / "kestro-launcher/launcher.log"));
}

TEST(Entry, BrokenManifestEndsThroughFatal) {
  scratchDir dir;
  auto r = runProgram(KESTRO_BROKEN_BINARY, {},
                      {"XDG_CONFIG_HOME=" + dir.str(), "HOME=" + dir.str(), "DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(r.status, 1);
  std::string logFile = dir / "kestro-launcher/launcher.log";
  EXPECT_EQ(r.err.rfind("launcher.json: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("The installer stopped: launcher.json: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n\nDetails: " + logFile + "\n"), std::string::npos) << r.err;

  std::string log = readFile(logFile);
  auto start = log.find(" start " + std::string(KESTRO_BROKEN_BINARY) + " v0.1.0 (");
  auto stopped = log.find(" stopped: launcher.json: ");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(start, stopped);
}

// Started with no display, the installer opens its window, writes its start
// record, and ends with status 0 when the window is asked to close (SDL turns
// SIGTERM into that request).
TEST(Entry, RunsHeadlessAndClosesCleanly) {
  scratchDir dir;
  std::string logFile = dir / "config/kestro-launcher/launcher.log";
  auto r = runProgram(KESTRO_BINARY, {},
                      {"SDL_VIDEODRIVER=offscreen", "HOME=" + dir / "home", "XDG_CONFIG_HOME=" + dir / "config"},
                      [&](pid_t pid) {
                        EXPECT_TRUE(testing::eventually([&] { return !readFile(logFile).empty(); }));
                        // Let it draw a few frames before asking it to close.
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        kill(pid, SIGTERM);
                      });
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = readFile(logFile);
  EXPECT_NE(log.find(" start " + std::string(KESTRO_BINARY) + " v0.1.0 ("), std::string::npos) << log;
  EXPECT_EQ(log.find("stopped"), std::string::npos) << log;
}

// A FIFO where launcher.log or the state file belongs, with nobody at its
// other end, never holds up the start: the program runs through its
// screenshots and ends by itself.
TEST(Entry, StartsWithFifosWhereItsFilesBelong) {
  for (const char* name : {"launcher.log", "skyward-relay.json"}) {
    SCOPED_TRACE(name);
    scratchDir dir;
    dir.dir("config/kestro-launcher");
    ASSERT_EQ(mkfifo((dir / "config/kestro-launcher/" + name).c_str(), 0644), 0);
    bool ended = false;
    auto r = runProgram(KESTRO_BINARY, {"-shots", dir / "shots"},
                        {"SDL_VIDEODRIVER=offscreen", "HOME=" + dir / "home", "XDG_CONFIG_HOME=" + dir / "config",
                         "TMPDIR=" + dir / "tmp"},
                        [&](pid_t pid) {
                          ended = testing::eventually(
                              [&] { return std::filesystem::exists(dir / "shots/screen-5.png"); });
                          if (!ended) kill(pid, SIGKILL);
                        });
    EXPECT_TRUE(ended);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

} // namespace
} // namespace kestro

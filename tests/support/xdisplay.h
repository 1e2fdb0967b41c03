// A real X display for a window: a virtual one (Xvfb), started for a test and
// ended after it, with DISPLAY and SDL's video driver pointing at it for the
// test's length. And xdotool, which types and clicks on it as a user would.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/run.h"

namespace kestro::testing {

// Xvfb on a display of its own, ended when this is destroyed. display is
// ":N", or empty when it could not start. It does not reset when its last
// client leaves: a test that opens a window again would race the reset.
struct xvfb {
  pid_t pid = -1;
  std::string display;
  explicit xvfb(const std::string& screen = "1920x1200x24", const std::string& dpi = "96") {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                          "-dpi", dpi.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
    if (posix_spawn(&pid, "/usr/bin/Xvfb", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string num;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (!num.empty()) display = ":" + num;
  }
  ~xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  xvfb(const xvfb&) = delete;
  xvfb& operator=(const xvfb&) = delete;
};

// Whether Xvfb is there to start.
inline bool haveXvfb() { return access("/usr/bin/Xvfb", X_OK) == 0; }

// A test whose windows go to a display of its own.
struct XDisplayTest : ::testing::Test {
  std::optional<xvfb> x;
  Env env;
  std::string screen = "1920x1200x24";
  std::string dpi = "96";
  void SetUp() override {
    if (!haveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    x.emplace(screen, dpi);
    ASSERT_FALSE(x->display.empty());
    env.set("DISPLAY", x->display);
    env.set("SDL_VIDEODRIVER", "x11");
    env.set("KESTRO_SCALE", std::nullopt);
  }
};

// Whether xdotool is there to type and click.
inline bool haveXdotool() { return access("/usr/bin/xdotool", X_OK) == 0; }

// Runs xdotool with args on the display; its exit status. Some of its
// commands wait for the display without end (windowfocus --sync for a window
// that never takes the focus): after 20 seconds it is ended, and fails.
inline int xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> all{"20", "/usr/bin/xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram("/usr/bin/timeout", all).status;
}

// The first shown X window of process pid, as xdotool names it; empty while
// there is none.
inline std::string xWindowOf(pid_t pid) {
  std::string id = runProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}).out;
  return id.substr(0, id.find('\n'));
}

} // namespace kestro::testing

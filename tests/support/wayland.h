// A real Wayland display for a window: Weston, drawing in software into a
// virtual X display of its own (its headless back end has no seat, without
// which SDL cannot start on Wayland), started for a test and ended after it.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/env.h"
#include "support/scratch_dir.h"
#include "support/xdisplay.h"

namespace kestro::testing {

// Whether Weston and Xvfb are there to start.
inline bool haveWeston() { return access("/usr/bin/weston", X_OK) == 0 && haveXvfb(); }

// socket is the display's name (WAYLAND_DISPLAY) in runtime
// (XDG_RUNTIME_DIR); ready tells whether it came up.
struct weston {
  xvfb x;
  scratchDir runtime;
  std::string socket = "kestro-test";
  pid_t pid = -1;
  bool ready = false;
  weston() {
    if (x.display.empty()) return;
    ::chmod(runtime.str().c_str(), 0700);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string display = "DISPLAY=" + x.display, dir = "XDG_RUNTIME_DIR=" + runtime.str(), named = "--socket=" + socket;
    const char* argv[] = {"weston", "--backend=x11-backend.so", "--use-pixman", named.c_str(), "--idle-time=0", nullptr};
    const char* envp[] = {display.c_str(), dir.c_str(), nullptr};
    if (posix_spawn(&pid, "/usr/bin/weston", &fa, nullptr, const_cast<char**>(argv), const_cast<char**>(envp)) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The socket comes last, once the outputs and the shell are up.
    ready = pid > 0 && eventually([&] { return std::filesystem::exists(runtime / socket); });
  }
  ~weston() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  weston(const weston&) = delete;
  weston& operator=(const weston&) = delete;
};

} // namespace kestro::testing

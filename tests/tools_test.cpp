// Real tools run as a setup would run them, in the pseudo terminal and through
// the build's own reading: CMake under Ninja and under Make, Meson, Python's
// tqdm, rich and a traceback, the shell's "not found". Each with TERM set,
// where tools colour and redraw, and unset, where they print plainly: the
// lines, the step, the bar, the reason, and a build log without escapes.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "app.h"
#include "support/env.h"

namespace kestro {
namespace {

using testing::Env;
using testing::readFile;

struct Tool {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // in the build folder
  std::string script;                                       // run by sh in the build folder
  std::string line;      // a line the output must hold, trailing spaces aside
  std::int64_t step, steps;
  double percent;        // -1: none
  double fraction;       // of the bar
  std::string reason;    // a regular expression the whole reason matches
};

const std::string cmakeLists =
    "cmake_minimum_required(VERSION 3.13)\nproject(bar C)\nadd_executable(bar good.c bad.c)\n";
const std::string goodC = "int good(void) { return 1; }\n";
// The error stands at line 4, column 20.
const std::string badC = "int good(void);\n\nint main(void) {\n  return good() + 1 }\n";
const std::string compilerError = R"(/.*/bad\.c:4:20: error: expected .*;.* before .*\}.* token)";

const Tool tools[] = {
    {"CMake under Ninja",
     {{"CMakeLists.txt", cmakeLists}, {"good.c", goodC}, {"bad.c", badC}},
     "echo '[1/2] Configuring'; cmake -S . -B out -G Ninja >/dev/null && echo '[2/2] Building' && cmake --build out",
     "ninja: build stopped: subcommand failed.", 2, 3, -1, 1.0 / 3,
     "The setup ended with exit code 1\\. First error: " + compilerError},
    {"CMake under Make",
     {{"CMakeLists.txt", cmakeLists}, {"good.c", goodC}, {"bad.c", badC}},
     "echo '[1/2] Configuring'; cmake -S . -B out -G 'Unix Makefiles' >/dev/null && echo '[2/2] Building' && "
     "cmake --build out",
     "[ 66%] Building C object CMakeFiles/bar.dir/bad.c.o", 2, 2, 66, 0.83,
     "The setup ended with exit code 2\\. First error: " + compilerError},
    {"Meson without a dependency",
     {{"meson.build", "project('bar', 'c')\n\ndependency('kestro-no-such-library')\n"}},
     "meson setup out",
     "Run-time dependency kestro-no-such-library found: NO (tried pkgconfig and cmake)", 0, 0, -1, 0,
     "The setup ended with exit code 1\\. First error: meson\\.build:3:0: ERROR: Dependency "
     "\"kestro-no-such-library\" not found, tried pkgconfig and cmake"},
    // tqdm redraws its bar; the newest redrawn percentage is the one a
    // carriage return has replaced, 45, while 55 still stands.
    {"tqdm within a step",
     {},
     "echo '[2/4] Fetching'; /usr/bin/python3 -c 'import os, tqdm\n"
     "t = tqdm.tqdm(total=100, mininterval=0, miniters=1)\nt.update(45)\nt.update(10)\nos._exit(3)'",
     "[2/4] Fetching", 2, 4, 45, 0.3625, "The setup ended with exit code 3\\."},
    {"tqdm to its end, with no steps",
     {},
     "/usr/bin/python3 -c 'import tqdm\nfor i in tqdm.tqdm(range(100), mininterval=0): pass'", "", 0, 0, 100, 1,
     "The setup ended without making a launcher: nothing in the build folder matches Play\\*\\."},
    {"rich with a hyperlink",
     {},
     "/usr/bin/python3 -c 'from rich.console import Console\nc = Console(force_terminal=True)\n"
     "c.print(\"[link=https://x.org]docs[/link] ok\")\nc.print(\"[bold red][1/1] done\")'; exit 4",
     "docs ok", 1, 1, -1, 0, "The setup ended with exit code 4\\."},
    {"a Python traceback",
     {},
     "/usr/bin/python3 -c 'print(\"a.c:1: warning: w\")\nopen(\"/kestro-no-such-folder/x\")'",
     "Traceback (most recent call last):", 0, 0, -1, 0,
     "The setup ended with exit code 1\\. First error: FileNotFoundError: \\[Errno 2\\] No such file or "
     "directory: '/kestro-no-such-folder/x'"},
    {"the shell's not found",
     {{"setup.sh", "echo start\nkestro-no-such-tool --all\n"}},
     "sh setup.sh", "start", 0, 0, -1, 0,
     "The setup ended with exit code 127\\. First error: setup\\.sh: 2: kestro-no-such-tool: not found"},
    {"bash's command not found",
     {{"setup.sh", "echo start\nkestro-no-such-tool --all\n"}},
     "bash setup.sh", "start", 0, 0, -1, 0,
     "The setup ended with exit code 127\\. First error: setup\\.sh: line 2: kestro-no-such-tool: command not "
     "found"},
};

TEST(Tools, OutputAsEachToolWritesIt) {
  for (const char* term : {"xterm-256color", ""}) {
    for (const Tool& t : tools) {
      const std::string what = std::string(t.what) + (*term ? " with TERM" : " without TERM");
      scratchDir dir;
      Env env;
      env.set("XDG_CONFIG_HOME", dir / "config");
      env.set("HOME", dir / "home");
      env.set("TERM", *term ? std::optional<std::string>(term) : std::nullopt);
      App a;
      a.m.Repo = "tarnquill/bar";
      a.m.Play = "Play*";
      a.st.Root = dir / "root";
      a.scr = scrWork;
      a.lines = {""};
      a.start = std::chrono::steady_clock::now();
      std::filesystem::create_directories(a.repoDir());
      for (const auto& [name, text] : t.files) testing::writeFile(a.repoDir() + "/" + name, text);
      const std::string logPath = dir / "build.log";
      std::FILE* log = std::fopen(logPath.c_str(), "w+b");
      ASSERT_NE(log, nullptr);
      a.finish(a.runSetup({"sh", "-c", t.script}, log), log);

      std::vector<std::string> lines;
      for (std::string l : a.lines) {
        l.erase(l.find_last_not_of(' ') + 1);
        lines.push_back(l);
      }
      EXPECT_NE(std::find(lines.begin(), lines.end(), t.line), lines.end())
          << what << ": " << ::testing::PrintToString(lines);
      EXPECT_EQ(a.step, t.step) << what;
      EXPECT_EQ(a.steps, t.steps) << what;
      EXPECT_EQ(a.percent, t.percent) << what;
      EXPECT_DOUBLE_EQ(a.fraction(), t.fraction) << what;
      EXPECT_TRUE(std::regex_match(a.reason, std::regex(t.reason))) << what << ": " << a.reason;
      const std::string logText = readFile(logPath);
      EXPECT_EQ(logText.find('\x1b'), std::string::npos) << what << ": " << ::testing::PrintToString(logText);
      for (const std::string& l : lines) EXPECT_EQ(l.find('\x1b'), std::string::npos) << what;
    }
  }
}

} // namespace
} // namespace kestro

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "term/cmdline.h"
#include "term/term.h"
#include "support/read_all.h"
#include "support/run_windows.h"

namespace kestro::term {
namespace {

std::wstring wide(std::string_view s) {
  std::wstring w(s.size(), L'\0');
  w.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), static_cast<int>(w.size()))));
  return w;
}

std::string utf8(std::wstring_view w) {
  std::string s(w.size() * 3, '\0');
  s.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(),
                                                        static_cast<int>(s.size()), nullptr, nullptr)));
  return s;
}

std::string envOf(const wchar_t* name) {
  wchar_t buf[512];
  const DWORD n = GetEnvironmentVariableW(name, buf, 512);
  return n && n < 512 ? utf8(std::wstring_view(buf, n)) : "";
}

// This test program doubles as the child the tests start: with
// KESTRO_TERM_CHILD set it does that job and exits before any test runs.
//   echo  prints each of its arguments on a line of its own
//   pwd   prints its working folder
//   exit  exits with the code in KESTRO_TERM_CODE
//   print writes a coloured line to its console
//   read  waits for a line from its console
//   spawn starts a sleeping child of its own, writes its pid to the file
//         KESTRO_TERM_PIDFILE, and exits
//   tree  spawns, then sleeps
//   orphan runs a spawn to its end, then sleeps: the sleeping grandchild's
//         parent is gone
//   installer starts a tree with Start, writes its pid to the file
//         KESTRO_TERM_SETUPFILE, then sleeps
//   sleep sleeps
const bool childDone = [] {
  const std::string job = envOf(L"KESTRO_TERM_CHILD");
  if (job.empty()) return false;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  auto say = [&](const std::string& s) {
    DWORD n = 0;
    WriteFile(out, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
  };
  if (job == "echo") {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) say(utf8(argv[i]) + "\n");
  } else if (job == "pwd") {
    wchar_t buf[MAX_PATH];
    say(utf8(std::wstring_view(buf, GetCurrentDirectoryW(MAX_PATH, buf))) + "\n");
  } else if (job == "exit") {
    ExitProcess(static_cast<UINT>(std::stoul(envOf(L"KESTRO_TERM_CODE"))));
  } else if (job == "print") {
    say("\x1b[1;32mhello\x1b[0m from the console\r\n");
  } else if (job == "read") {
    char c;
    DWORD n = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr);
  } else if (job == "spawn" || job == "tree" || job == "orphan") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    Cmd c = Command(utf8(self), {});
    c.env = {job == "orphan" ? "KESTRO_TERM_CHILD=spawn" : "KESTRO_TERM_CHILD=sleep"};
    auto child = c.start();
    if (child && job == "orphan") (void)child->wait();
    if (child && job != "orphan") std::ofstream(envOf(L"KESTRO_TERM_PIDFILE")) << child->pid << "\n";
    if (job != "spawn") Sleep(INFINITE);
  } else if (job == "installer") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    SetEnvironmentVariableW(L"KESTRO_TERM_CHILD", L"tree");
    if (auto p = Start("", utf8(self), {})) std::ofstream(envOf(L"KESTRO_TERM_SETUPFILE")) << p->Pid << "\n";
    Sleep(INFINITE);
  } else if (job == "sleep") {
    Sleep(INFINITE);
  }
  ExitProcess(0);
}();

// Sets a variable of the installer's environment for one test.
struct EnvVar {
  std::wstring name;
  EnvVar(const wchar_t* n, const std::string& value) : name(n) { SetEnvironmentVariableW(n, wide(value).c_str()); }
  ~EnvVar() { SetEnvironmentVariableW(name.c_str(), nullptr); }
};

using testing::endsWithin;
using testing::readAll;
using testing::self;
using testing::underWine;

bool ended(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  const bool gone = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return gone;
}

// The pid a child wrote to pidFile, waiting up to 30 s for it; 0 if none came.
DWORD pidFrom(const std::filesystem::path& pidFile) {
  DWORD pid = 0;
  for (int i = 0; i < 3000 && !pid; ++i) {
    std::ifstream(pidFile) >> pid;
    if (!pid) Sleep(10);
  }
  std::filesystem::remove(pidFile);
  return pid;
}

std::filesystem::path freshPidFile() {
  const auto pidFile = std::filesystem::temp_directory_path() / "kestro-term-tree.pid";
  std::filesystem::remove(pidFile);
  return pidFile;
}

TEST(TermWindows, ReturnsTheExitCodeUnsigned) {
  EnvVar job(L"KESTRO_TERM_CHILD", "exit");
  for (const std::int64_t code : {0LL, 3LL, 0xC000013ALL}) {
    EnvVar value(L"KESTRO_TERM_CODE", std::to_string(code));
    auto p = Start("", self(), {});
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_GT(p->Pid, 0);
    readAll(*p);
    EXPECT_EQ(p->Wait(), code);
    EXPECT_EQ(p->Pid, 0) << "Wait clears the pid";
  }
}

// A plain child's code, and the message made of it, stay unsigned: a program
// ended by Ctrl+C reports 0xC000013A, not a negative number.
TEST(TermWindows, CommandExitCodeStaysUnsigned) {
  EnvVar job(L"KESTRO_TERM_CHILD", "exit");
  EnvVar value(L"KESTRO_TERM_CODE", std::to_string(0xC000013AULL));
  auto child = Command(self(), {}).start();
  ASSERT_TRUE(child) << child.error().text();
  auto code = child->wait();
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, 0xC000013ALL);
  auto run = Command(self(), {}).run();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text(), "exit status 3221225786");
}

TEST(TermWindows, FindsProgramsOnPathWithTheirExtension) {
  auto p = Start("", "cmd", {"/c", "exit", "5"});
  ASSERT_TRUE(p) << p.error().text();
  readAll(*p);
  EXPECT_EQ(p->Wait(), 5);
}

TEST(TermWindows, MissingProgramMakesNothing) {
  DWORD before = 0, after = 0;
  GetProcessHandleCount(GetCurrentProcess(), &before);
  auto p = Start("", "kestro-no-such-program", {});
  GetProcessHandleCount(GetCurrentProcess(), &after);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "\"kestro-no-such-program\": not found on PATH");
  EXPECT_EQ(after, before);
  EXPECT_FALSE(Command("kestro-no-such-program", {}).start());
}

TEST(TermWindows, ConsoleOutputArrives) {
  if (underWine()) GTEST_SKIP() << "Wine gives a program in a pseudo console no standard handles, so its output "
                                   "never reaches the output pipe";
  EnvVar job(L"KESTRO_TERM_CHILD", "print");
  auto p = Start("", self(), {});
  ASSERT_TRUE(p) << p.error().text();
  const std::string text = Clean(readAll(*p));
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_NE(text.find("hello from the console\n"), std::string::npos) << text;
}

TEST(TermWindows, KeyboardReaderWaitsUntilKilled) {
  if (underWine()) GTEST_SKIP() << "Wine gives a program in a pseudo console no standard input to wait on";
  EnvVar job(L"KESTRO_TERM_CHILD", "read");
  auto p = Start("", self(), {});
  ASSERT_TRUE(p) << p.error().text();
  std::string out;
  std::thread reader([&] { out = readAll(*p); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(ended(static_cast<DWORD>(p->Pid))) << "the program got input it was never given";
  Kill(p->Pid);
  reader.join();
  EXPECT_NE(p->Wait(), 0);
}

TEST(TermWindows, KillLeavesAloneWhatStartDidNotStart) {
  if (underWine()) GTEST_SKIP() << "what a Kill without its guard would run, taskkill /T, kills nothing in Wine 8.0, "
                                   "so nothing shows";
  Cmd c = Command(self(), {});
  c.env = {"KESTRO_TERM_CHILD=sleep"};
  auto other = c.start();
  ASSERT_TRUE(other) << other.error().text();
  Kill(other->pid);
  Sleep(200);
  const bool hit = ended(static_cast<DWORD>(other->pid));
  (void)Command("taskkill", {"/F", "/PID", std::to_string(other->pid)}).run();
  (void)other->wait();
  EXPECT_FALSE(hit) << "Kill ended a process it did not start";
}

TEST(TermWindows, KillEndsTheWholeTree) {
  // tree: the sleeper's parent is the setup; orphan: its parent has ended,
  // so no walk by parent ids finds it.
  for (const char* shape : {"tree", "orphan"}) {
    SCOPED_TRACE(shape);
    const auto pidFile = freshPidFile();
    EnvVar job(L"KESTRO_TERM_CHILD", shape);
    EnvVar file(L"KESTRO_TERM_PIDFILE", pidFile.string());
    auto p = Start("", self(), {});
    ASSERT_TRUE(p) << p.error().text();
    const DWORD grandchild = pidFrom(pidFile);
    if (!grandchild) Kill(p->Pid);
    ASSERT_NE(grandchild, 0u) << "the child did not start its own";
    Kill(p->Pid);
    EXPECT_TRUE(endsWithin(static_cast<DWORD>(p->Pid), 0)) << "the setup outlived Kill";
    EXPECT_TRUE(endsWithin(grandchild, 0)) << "the sleeper outlived Kill";
    readAll(*p);
    p->Wait();
  }
}

TEST(TermWindows, WhatAnEndedSetupLeftRunningIsLetBe) {
  const auto pidFile = freshPidFile();
  EnvVar job(L"KESTRO_TERM_CHILD", "spawn");
  EnvVar file(L"KESTRO_TERM_PIDFILE", pidFile.string());
  auto p = Start("", self(), {});
  ASSERT_TRUE(p) << p.error().text();
  readAll(*p);
  EXPECT_EQ(p->Wait(), 0);
  const DWORD left = pidFrom(pidFile);
  ASSERT_NE(left, 0u) << "the setup did not start its child";
  EXPECT_FALSE(endsWithin(left, 300)) << "the setup's job took its leftover down with it";
}

TEST(TermWindows, TheTreeEndsWhenTheInstallerDies) {
  const auto pidFile = freshPidFile();
  const auto setupFile = std::filesystem::path(pidFile).replace_extension(".setup");
  std::filesystem::remove(setupFile);
  Cmd c = Command(self(), {});
  c.env = {"KESTRO_TERM_CHILD=installer", "KESTRO_TERM_PIDFILE=" + pidFile.string(),
           "KESTRO_TERM_SETUPFILE=" + setupFile.string()};
  auto installer = c.start();
  ASSERT_TRUE(installer) << installer.error().text();
  const DWORD setup = pidFrom(setupFile);
  const DWORD grandchild = pidFrom(pidFile);
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(installer->pid));
  TerminateProcess(h, 1);
  CloseHandle(h);
  (void)installer->wait();
  ASSERT_NE(setup, 0u) << "the installer did not start its setup";
  ASSERT_NE(grandchild, 0u) << "the setup did not start its child";
  EXPECT_TRUE(endsWithin(setup, 5000));
  EXPECT_TRUE(endsWithin(grandchild, 5000));
}

TEST(TermWindows, ArgumentsArriveAsGiven) {
  const std::vector<std::string> args = {"plain", "", "two words", "tab\there", R"(quote"inside)", R"(C:\trailing\)",
                                         R"(C:\with space\)", R"(a\\"b)", R"(\\server\share)", "R&D", "caf\xc3\xa9"};
  Cmd c = Command(self(), args);
  c.env = {"KESTRO_TERM_CHILD=echo"};
  auto out = c.output();
  ASSERT_TRUE(out) << out.error().text();
  std::string want;
  for (const std::string& a : args) want += a + "\n";
  EXPECT_EQ(*out, want);

  // The system's own splitter gives back the same list.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(wide(*quoteArgs(R"(C:\Program Files\t.exe)", args)).c_str(), &argc);
  ASSERT_EQ(argc, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(utf8(argv[0]), R"(C:\Program Files\t.exe)");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(utf8(argv[i + 1]), args[i]) << i;
  LocalFree(argv);
}

TEST(TermWindows, ABatchFileReadsSpecialsAsText) {
  // Windows runs a batch file through cmd, which would read an unquoted "&"
  // as the start of a second command.
  const auto dir = std::filesystem::temp_directory_path() / "kestro-term-batch";
  std::filesystem::create_directories(dir);
  const auto batch = dir / "echo args.cmd";
  std::ofstream(batch) << "@echo %1\r\n";
  auto out = Command(batch.string(), {"x&echo.injected"}).output();
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "\"x&echo.injected\"\r\n");
}

// A setup's arguments go through cmd /c to a batch file: each must arrive as
// one argument, as it was, whatever cmd reads as a separator, an operator or a
// variable. The script prints each through a variable it expands late, so
// that its own echo reads nothing in them.
TEST(TermWindows, CmdHandsABatchFileItsArgumentsWhole) {
  const auto dir = std::filesystem::temp_directory_path() / L"kestro-term-cmd \u00c4";
  std::filesystem::create_directories(dir);
  std::string script = "@echo off\r\nsetlocal EnableDelayedExpansion\r\n";
  std::vector<std::string> args = {
      R"(D:\Games\Foo,Bar)", "a;b", "k=v", "two  words", "R&D (x)", "a|b<c>d", "100%KESTRO_T%", "%PATH%",
      "50% off", "%"};
  // Wine 8's cmd reads a variable's value again after expanding it, which
  // Windows' cmd never does: there the % cases can't be shown.
  if (underWine()) std::erase_if(args, [](const std::string& a) { return a.find('%') != std::string::npos; });
  for (std::size_t i = 1; i <= args.size(); ++i) {
    const std::string n = std::to_string(std::min<std::size_t>(i, 9));
    if (i >= 10) script += "shift\r\n";
    script += "set \"v=%~" + n + "\"\r\necho [!v!]\r\n";
  }
  std::ofstream(dir / "echoargs.cmd", std::ios::binary) << script;
  std::vector<std::string> cmdArgs = {"/c", "echoargs.cmd"};
  cmdArgs.insert(cmdArgs.end(), args.begin(), args.end());
  Cmd c = Command("cmd", cmdArgs);
  c.dir = utf8(dir.wstring());
  c.env = {"KESTRO_T=expanded"};
  auto out = c.output();
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(out) << out.error().text();
  std::string want;
  for (const std::string& a : args) want += "[" + a + "]\r\n";
  EXPECT_EQ(*out, want);
}

TEST(TermWindows, CommandSetsFolderEnvironmentAndStatus) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  Cmd c = Command(self(), {});
  c.env = {"KESTRO_TERM_CHILD=pwd"};
  c.dir = dir;
  auto out = c.output();
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_FALSE(out->empty());
  auto folder = [](std::string s) {
    while (!s.empty() && (s.back() == '\\' || s.back() == '\n')) s.pop_back();
    return CharLowerA(s.data()), s;
  };
  EXPECT_EQ(folder(*out), folder(dir));

  Cmd fail = Command(self(), {});
  fail.env = {"KESTRO_TERM_CHILD=exit", "KESTRO_TERM_CODE=4"};
  auto st = fail.run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "exit status 4");
  auto child = fail.start();
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(child->wait(), 4);
}

} // namespace
} // namespace kestro::term

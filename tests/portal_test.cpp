// The folder dialog off Windows: the desktop portal over a real session bus
// (a dbus-daemon of the test's own, with a stand-in portal), then zenity or
// kdialog, then the message that there is none.
#include "portal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "app.h"
#include "desktop.h"
#include "support/env.h"
#include "support/fakebin.h"
#include "support/run.h"

namespace kestro {
namespace {

using testing::eventually;
using testing::readFile;

// Starts argv[0] with its output to /dev/null; its pid.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void end(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// A session bus of the test's own, and on it, when asked, a stand-in portal.
struct Portal : ::testing::Test {
  scratchDir dir;
  testing::Env env;
  pid_t bus = -1, portal = -1;
  void SetUp() override {
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/python3"})
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    testing::writeFile(dir / "bus.conf",
                       "<busconfig><type>session</type><listen>unix:path=" + dir / "bus" +
                           "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    bus = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + dir / "bus.conf"});
    ASSERT_GT(bus, 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "bus"); }));
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir / "bus");
  }
  // The stand-in answers every request with code and, when given, uri.
  void answer(int code, const std::string& uri = "") {
    portal = spawn({"/usr/bin/python3", KESTRO_TEST_DATA "/fake_portal.py", dir / "asked", std::to_string(code), uri});
    ASSERT_GT(portal, 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "asked.ready"); })) << "the portal did not start";
  }
  void TearDown() override {
    end(portal);
    end(bus);
  }
};

TEST_F(Portal, AsksForAFolderAndGivesTheUsersAnswer) {
  struct Case {
    int code;
    std::string uri;
    std::optional<std::string> want;
  } cases[] = {
      {0, "file:///home/u/My%20Games/Sky%C3%A9%25", "/home/u/My Games/Sky\u00e9%"},
      {1, "", std::nullopt},                       // cancelled
      {2, "file:///home/u/ignored", std::nullopt},  // ended some other way
  };
  for (const auto& c : cases) {
    answer(c.code, c.uri);
    auto got = portalFolder("Where to build it \u2014 \u00dc");
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want) << c.code;
    EXPECT_EQ(readFile(dir / "asked"), "Where to build it \u2014 \u00dc|directory=True|modal=False\n");
    end(portal);
    std::filesystem::remove(dir / "asked.ready");
  }
}

TEST_F(Portal, ChooseFolderAsksThePortalFirst) {
  testing::FakeBin bin;
  bin.add("zenity", "echo /from/zenity");
  answer(0, "file:///from/portal");
  auto got = chooseFolder("Where to build it");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "/from/portal");
}

// Without a portal on the bus, or without a bus, the dialog programs take
// over; with none of them, the message line says what would give one.
TEST_F(Portal, WithoutAPortalZenityThenKdialogThenTheMessage) {
  struct Case {
    bool bus;
    const char* program;  // the one dialog program installed, if any
    const char* want;     // its answer, or the start of the error
    bool error;
  } cases[] = {
      {true, "zenity", "/from/zenity", false},
      {false, "kdialog", "/from/kdialog", false},
      {true, nullptr, "No folder dialog is available: install zenity or kdialog", true},
      {false, nullptr, "No folder dialog is available: install zenity or kdialog", true},
  };
  for (const auto& c : cases) {
    testing::FakeBin bin;
    bin.env.set("PATH", bin.dir.str());  // nothing but the stand-ins
    if (!c.bus) bin.env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir / "no-bus");
    if (c.program) bin.add(c.program, std::string("echo /from/") + c.program);
    EXPECT_FALSE(portalFolder("x").has_value());
    auto got = chooseFolder("Where to build it");
    EXPECT_EQ(got.has_value(), !c.error) << c.want;
    EXPECT_EQ((got ? *got : got.error().text()).rfind(c.want, 0), 0u) << (got ? *got : got.error().text());
  }
}

TEST_F(Portal, NoDialogAtAllSaysSoOnTheMessageLine) {
  testing::FakeBin bin;
  bin.env.set("PATH", bin.dir.str());
  App a;
  a.chooseRoot();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(a.mu);
    return !a.later.empty();
  }));
  std::vector<std::function<void()>> todo;
  {
    std::lock_guard lock(a.mu);
    todo.swap(a.later);
  }
  for (auto& f : todo) f();
  EXPECT_EQ(a.msg, "No folder dialog is available: install zenity or kdialog, or a desktop portal.");
  EXPECT_EQ(a.st.Root, "");
}

TEST(PortalUri, LocalPathsOnly) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///a%20b/c", "/a b/c"},     {"file://host/x/y", "/x/y"}, {"file:///100%", "/100%"},
      {"file:///%e6%b8%b8", "/\u6e38"}, {"https://x/y", std::nullopt}, {"file://", std::nullopt},
  };
  for (const auto& [uri, want] : cases) EXPECT_EQ(uriPath(uri), want) << uri;
}

} // namespace
} // namespace kestro

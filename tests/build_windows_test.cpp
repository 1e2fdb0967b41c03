// Whole builds on Windows, in this process: App against the demo's
// code-hosting service on a loopback server, the sample kestro's Setup.cmd run
// by cmd in a pseudo console, with the game, the build folder and the
// configuration folder all outside the ANSI code page.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app.h"
#include "build.h"
#include "os/fs.h"
#include "os/handle_windows.h"
#include "settings.h"
#include "support/appdata_windows.h"
#include "support/builds.h"
#include "support/network_paths.h"
#include "support/run_windows.h"
#include "support/server.h"
#include "ui/work.h"
#include "os/wide_windows.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::endsWithin;
using testing::eventually;
using testing::readFile;
using testing::self;
using testing::tempArchives;
using testing::underWine;

struct BuildWindows : ::testing::Test {
  scratchDir dir;
  testing::Env env;
  std::optional<testing::movedAppData> moved;
  std::optional<testing::movedAppData> movedLocal;  // where downloads are kept
  testsupport::loopback srv;
  demo::service svc;
  std::unique_ptr<App> a = std::make_unique<App>();
  manifest m;
  std::string game, root;

  void SetUp() override {
    dir.dir("tmp");
    dir.dir("App \xc3\x84");
    moved.emplace((dir.root / L"App \u00c4").wstring());
    dir.dir("Local");
    movedLocal.emplace((dir.root / L"Local").wstring(), L"Local AppData");
    env.set("TMP", dir / "tmp");
    env.set("TEMP", dir / "tmp");
    env.set("DEMO_STEP_SECONDS", "0");
    demo::sample(svc, KESTRO_DEMO_DIR);
    svc.mount(*srv.srv, "http://127.0.0.1");
    srv.start();
    game = testing::sampleGame(dir, "Spiele \xc3\x84 \xe6\xb8\xb8\xe6\x88\x8f");
    root = dir / "Bau \xc3\x84 \xe6\xb8\xb8\xe6\x88\x8f";
    auto loaded = testing::sampleManifest();
    ASSERT_TRUE(loaded.has_value());
    m = *loaded;
  }

  void TearDown() override {
    a->stopBuild();
    EXPECT_EQ(tempArchives(dir / "tmp"), std::vector<std::string>{});
  }

  void start() { testing::startBuild(*a, m, srv.url(), game, root); }
  void end() { testing::endBuild(*a); }
  std::string output() { return testing::outputOf(*a); }
  std::string launcherLog() { return readFile(dir / "App \xc3\x84/kestro-launcher/launcher.log"); }
};

TEST_F(BuildWindows, SetupCmdBuildsToTheDoneScreen) {
  start();
  end();
  ASSERT_EQ(a->scr, scrDone) << a->reason << "\n" << output();
  const std::string repo = root + "\\skyward-relay";
  EXPECT_EQ(a->launchers, std::vector<std::string>{repo + "\\Skyward Relay (kestro).cmd"});
  EXPECT_EQ(playLabel(a->launchers[0]), "Play Skyward Relay");
  // Both downloads, unpacked into folders named in UTF-8.
  std::string out = output();
  EXPECT_NE(out.find("Downloading tarnquill/skyward-relay (" + commit + ")\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Downloading tarnquill/relay-toolkit (" + m.Sources[0].Ref + ")\n"), std::string::npos) << out;
  EXPECT_EQ(readFile(root + "\\relay-toolkit\\toolkit.txt"), readFile(std::string(KESTRO_DEMO_DIR) +
                                                                       "/relay-toolkit/toolkit.txt"));
  EXPECT_TRUE(fs::exists(fsPath(repo + "\\Setup.cmd")));
  EXPECT_TRUE(testing::endsWithExit(readFile(a->logPath), "0")) << readFile(a->logPath);
  EXPECT_EQ(a->st.Built, commit);
  EXPECT_NE(readFile(a->stPath).find("\"built\": \"" + commit + "\""), std::string::npos);

  // Play starts the launcher the setup wrote, in its own folder.
  a->play(a->launchers[0]);
  EXPECT_EQ(a->msg, "");
  EXPECT_TRUE(eventually([&] { return readFile(repo + "\\played.txt").starts_with("Skyward Relay started from "); }));
}

// cmd can't run in a network folder: a build root there is refused before
// anything is downloaded.
TEST_F(BuildWindows, ANetworkBuildRootIsRefused) {
  for (const auto& [p, net] : testing::networkPaths) EXPECT_EQ(networkPath(p), net) << p;

  root = R"(\\kestro-nowhere\share\builds)";
  start();
  EXPECT_FALSE(a->task.joinable());
  a->Update();
  EXPECT_EQ(a->scr, scrFail);
  EXPECT_EQ(a->reason, "The build folder " + root +
                           " is on a network share, where the setup can't run. Choose a folder on this computer.");
  EXPECT_EQ(output(), "\n");
  EXPECT_NE(launcherLog().find(" setup exit -1: " + a->reason + "\n"), std::string::npos) << launcherLog();
}

TEST_F(BuildWindows, ProgressFromTheSetupsConsole) {
  if (underWine()) {
    GTEST_SKIP() << "Wine gives a program in a pseudo console no standard handles, so the setup's lines never "
                    "arrive";
  }
  start();
  end();
  EXPECT_EQ(a->scr, scrDone);
  EXPECT_EQ(a->steps, 6);
  EXPECT_EQ(a->stepText, "Writing the launcher");
}

TEST_F(BuildWindows, Failures) {
  struct Case {
    const char* what;
    std::vector<std::string> setup;
    std::string reason;  // the reason, or its beginning when it ends in "*"
    std::string code;    // as the logs write it
  };
  const Case cases[] = {
      {"the setup fails", {"cmd", "/c", "exit 5"}, "The setup ended with exit code 5.", "5"},
      // A console program ended by Ctrl+C: the code stays unsigned.
      {"the setup is interrupted", {"cmd", "/c", "exit -1073741510"},
       "The setup ended with exit code 3221225786.", "3221225786"},
      {"the setup cannot start", {"no-such-setup-program", "{game}"}, "Could not start the setup: *", "-1"},
      {"the setup leaves no launcher", {"cmd", "/c", "exit 0"},
       "The setup ended without making a launcher: nothing in the build folder matches *", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fsPath(root));
    m.Setup = {{"windows", c.setup}};
    start();
    end();
    EXPECT_EQ(a->scr, scrFail);
    if (c.reason.ends_with("*")) {
      EXPECT_TRUE(a->reason.starts_with(c.reason.substr(0, c.reason.size() - 1))) << a->reason;
    } else {
      EXPECT_EQ(a->reason, c.reason);
    }
    EXPECT_NE(launcherLog().find(" setup exit " + c.code + ": " + a->reason + " (its output: " + a->logPath + ")\n"),
              std::string::npos)
        << launcherLog();
    EXPECT_TRUE(testing::endsWithExit(readFile(a->logPath), c.code)) << readFile(a->logPath);
    EXPECT_TRUE(a->st.Built.empty());
  }
}

// Cancel ends the setup and what it started, through the job both are in.
TEST_F(BuildWindows, CancelDuringTheSetupEndsItsWholeTree) {
  const std::string pidFile = dir / "tmp/sleeper.pid";
  env.set("KESTRO_TERM_CHILD", "tree");
  env.set("KESTRO_TERM_PIDFILE", pidFile);
  m.Setup = {{"windows", {self()}}};
  start();
  DWORD sleeper = 0;
  ASSERT_TRUE(eventually([&] { return std::ifstream(fsPath(pidFile)) >> sleeper && sleeper != 0; }));
  DWORD setup = 0;
  {
    std::lock_guard lk(a->mu);
    setup = static_cast<DWORD>(a->pid);
  }
  ASSERT_NE(setup, 0u);
  a->cancel();
  EXPECT_EQ(a->scr, scrStart);
  end();
  EXPECT_EQ(a->scr, scrStart);
  EXPECT_TRUE(testing::endsWithExit(readFile(a->logPath), "-2")) << readFile(a->logPath);
  EXPECT_TRUE(endsWithin(setup, 0)) << "the setup outlived Cancel";
  EXPECT_TRUE(endsWithin(sleeper, 0)) << "what the setup started outlived Cancel";
}

// Makes a junction at link (a new folder) to the folder target, an absolute
// path, as mklink /J does.
bool junction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  Handle h(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.h) return false;
  // A mount point's reparse data: tag, length, reserved; then the offsets and
  // lengths of the substitute and print names, and both names, each ended by
  // a null.
  const std::wstring sub = L"\\??\\" + target;
  std::wstring names = sub + L'\0' + target + L'\0';
  const auto bytes = [](std::size_t chars) { return static_cast<WORD>(chars * sizeof(wchar_t)); };
  std::vector<WORD> data{0, bytes(sub.size()), bytes(sub.size() + 1), bytes(target.size())};
  data.insert(data.end(), names.begin(), names.end());
  std::vector<BYTE> buf(8 + data.size() * sizeof(WORD));
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD length = static_cast<WORD>(data.size() * sizeof(WORD));
  std::memcpy(buf.data(), &tag, 4);
  std::memcpy(buf.data() + 4, &length, 2);
  std::memcpy(buf.data() + 8, data.data(), length);
  DWORD got = 0;
  return DeviceIoControl(h.h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0, &got,
                         nullptr) != 0;
}

// The game folder is never written, whatever path names it: a game folder
// named like the kestro's folder in other letters, or reached through a
// junction to the build root, is that folder.
TEST_F(BuildWindows, RefusedWhenTheGameFolderIsTheKestrosByAnotherPath) {
  fs::create_directories(fs::path(std::u8string(root.begin(), root.end())));
  std::vector<const char*> games = {"Bau \xc3\x84 \xe6\xb8\xb8\xe6\x88\x8f\\SKYWARD-Relay"};
  // Wine 8 makes no junction; Windows always does.
  if (junction((dir.root / L"Zweiter Weg \u00c4").wstring(), widen(root)))
    games.push_back("Zweiter Weg \xc3\x84\\skyward-relay");
  else
    EXPECT_TRUE(testing::underWine()) << GetLastError();
  for (const char* rel : games) {
    SCOPED_TRACE(rel);
    game = testing::sampleGame(dir, rel);
    dir.file(std::string(rel) + "\\README.md", "the game's own");
    start();
    end();
    EXPECT_EQ(a->scr, scrFail);
    EXPECT_EQ(a->reason,
              "The build would write into your game folder (" + game + "). Choose another place to build.");
    EXPECT_EQ(readFile(game + "\\README.md"), "the game's own");
    EXPECT_FALSE(fs::exists(fs::path(std::u8string(root.begin(), root.end())) / "relay-toolkit"));
    fs::remove_all(fs::path(std::u8string(root.begin(), root.end())) / "skyward-relay");
  }
}

} // namespace
} // namespace kestro

// The portable Linux programs (the portable preset's) where the native build's
// libraries are not: in a minimal Debian root with no SDL, Cairo, curl or TLS
// library, the installer draws the same screens as the native program and
// says so when there is no display, and its HTTP client downloads over HTTPS,
// trusting the certificate authorities it finds where each distribution
// keeps them; on X11 and on Wayland, it shows its window. The portable preset runs
// these, naming the programs and the root in KESTRO_PORTABLE,
// KESTRO_PORTABLE_PROBE and KESTRO_MINIMAL_ROOT; running a program in a root
// folder needs root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/certs.h"
#include "support/pictures.h"
#include "support/run.h"
#include "support/scratch_dir.h"
#include "support/server.h"
#include "support/wayland.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::filesIn;
using testing::readFile;
using testing::runProgram;

// The value of the environment variable name; empty when unset.
std::string given(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Portable : ::testing::Test {
  fs::path root;
  // A folder for the test, at the same path outside the root (here) and
  // inside it (there, as seen from outside): the screens show folders.
  scratchDir here;
  fs::path there;

  void SetUp() override {
    root = given("KESTRO_MINIMAL_ROOT");
    if (root.empty() || given("KESTRO_PORTABLE").empty() || given("KESTRO_PORTABLE_PROBE").empty())
      GTEST_SKIP() << "run by the portable preset's tests, which name the programs and the root";
    if (::geteuid() != 0) GTEST_SKIP() << "running a program in a root folder needs root";
    // The root has none of the libraries the programs carry.
    for (const auto& e : fs::recursive_directory_iterator(root / "usr/lib")) {
      const std::string name = e.path().filename().string();
      for (const char* lib : {"libSDL2", "libcairo", "libcurl", "libmbed", "libssl", "libfontconfig", "libfreetype"})
        ASSERT_NE(name.rfind(lib, 0), 0u) << e.path() << " is in the root";
    }
    there = root / here.root.relative_path();
    fs::create_directories(there);
  }
  void TearDown() override {
    std::error_code ec;
    if (!there.empty()) fs::remove_all(there, ec);
  }

  // The program at path outside copied into the test's folder in the root;
  // its path there, as the root sees it.
  std::string bring(const std::string& path) {
    const fs::path to = there / fs::path(path).filename();
    fs::copy_file(path, to, fs::copy_options::overwrite_existing);
    return (here.root / fs::path(path).filename()).string();
  }
  // Runs program (a path in the root) in the root, with env as its whole
  // environment, for at most a minute.
  testing::RunResult inRoot(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
    std::vector<std::string> all{root.string(), "/usr/bin/timeout", "60", "/usr/bin/env", "-i"};
    all.insert(all.end(), env.begin(), env.end());
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/sbin/chroot", all);
  }
};

// Headless at scale 1, every screen, in the game's mode and the all-games
// picker's, as the native program draws them.
TEST_F(Portable, DrawsTheSameScreensAsTheNativeProgram) {
  const std::string program = bring(given("KESTRO_PORTABLE"));
  const std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "KESTRO_SCALE=1", "HOME=" + here / "home",
                                        "XDG_CONFIG_HOME=" + here / "home", "TMPDIR=" + here / "tmp"};
  for (const char* sub : {"home", "tmp"}) {
    fs::create_directories(here.root / sub);
    fs::create_directories(there / sub);
  }
  for (const std::string mode : {"game", "all"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"-shots", here / ("shots-" + mode)};
    if (mode == "all") args.insert(args.begin(), "-all");
    std::vector<std::string> native{"-i"};
    native.insert(native.end(), env.begin(), env.end());
    native.push_back(KESTRO_BINARY);
    native.insert(native.end(), args.begin(), args.end());
    auto n = runProgram("/usr/bin/env", native);
    ASSERT_EQ(n.status, 0) << n.err;
    auto p = inRoot(program, args, env);
    ASSERT_EQ(p.status, 0) << p.err;

    const fs::path mine = there / ("shots-" + mode), theirs = here.root / ("shots-" + mode);
    ASSERT_FALSE(filesIn(theirs).empty()) << "no pictures from the native program";
    ASSERT_EQ(filesIn(mine), filesIn(theirs));
    for (const fs::path& name : filesIn(mine)) {
      SCOPED_TRACE(name.string());
      testing::difference d = testing::compare(mine / name, theirs / name);
      ASSERT_EQ(d.error, "");
      EXPECT_EQ(d.mean, 0);
      EXPECT_EQ(d.share, 0);
    }
  }
}

// With no display and no video driver chosen, it stops with its error: the
// desktop's libraries it would load are not there either.
TEST_F(Portable, SaysWhenThereIsNoDisplay) {
  const std::string program = bring(given("KESTRO_PORTABLE"));
  fs::create_directories(there / "home");
  auto r = inRoot(program, {}, {"HOME=" + here / "home", "XDG_CONFIG_HOME=" + here / "home"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("The installer stopped: no display"), std::string::npos) << r.err;
}

// A download from a loopback HTTPS server whose certificate a test authority
// signed, with that authority (or another) placed where a distribution keeps
// its bundle or folder, or where the environment names.
TEST_F(Portable, DownloadsOverHttpsTrustingTheSystemsAuthorities) {
  testsupport::testCerts ours, other;
  ASSERT_TRUE(ours.make());
  ASSERT_TRUE(other.make());
  const std::string body = "a file from the portable program's download\n";
  testsupport::loopback server(std::make_unique<httplib::SSLServer>(ours.cert.c_str(), ours.key.c_str()));
  server.srv->Get("/file", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/plain"); });
  server.start();
  const std::string probe = bring(given("KESTRO_PORTABLE_PROBE"));

  struct placed {
    const char* path;  // in the root
    bool ours;         // the authority that signed the server's certificate, or another
  };
  struct Case {
    const char* name;
    std::vector<placed> files;
    std::vector<std::string> env;
    bool trusted;
  } cases[] = {
      {"Debian's and Ubuntu's bundle", {{"/etc/ssl/certs/ca-certificates.crt", true}}, {}, true},
      {"Fedora's and Arch's bundle", {{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", true}}, {}, true},
      {"older Fedora's and Red Hat's bundle", {{"/etc/pki/tls/certs/ca-bundle.crt", true}}, {}, true},
      {"openSUSE's bundle", {{"/etc/ssl/ca-bundle.pem", true}}, {}, true},
      {"a folder of certificates alone", {{"/etc/ssl/certs/kestro-test.pem", true}}, {}, true},
      {"SSL_CERT_FILE", {{"/opt/kestro/ca.pem", true}}, {"SSL_CERT_FILE=/opt/kestro/ca.pem"}, true},
      {"SSL_CERT_DIR", {{"/opt/kestro/ca.pem", true}}, {"SSL_CERT_DIR=/opt/kestro"}, true},
      {"SSL_CERT_FILE before the bundle",
       {{"/etc/ssl/certs/ca-certificates.crt", true}, {"/opt/kestro/other.pem", false}},
       {"SSL_CERT_FILE=/opt/kestro/other.pem"},
       false},
      {"a bundle of other authorities", {{"/etc/ssl/certs/ca-certificates.crt", false}}, {}, false},
      {"no authority anywhere", {}, {}, false},
  };
  std::set<std::string> all;
  for (const Case& c : cases)
    for (const placed& f : c.files) all.insert(f.path);
  const auto clear = [&] {
    for (const std::string& f : all) fs::remove(root / fs::path(f).relative_path());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    for (const placed& f : c.files) {
      const fs::path to = root / fs::path(f.path).relative_path();
      fs::create_directories(to.parent_path());
      fs::copy_file(f.ours ? ours.ca : other.ca, to);
    }
    fs::remove(there / "out");
    // By name: mbedTLS matches a certificate's names, not its addresses.
    auto r = inRoot(probe, {"https://localhost:" + std::to_string(server.port) + "/file", here / "out"}, c.env);
    if (c.trusted) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(readFile(there / "out"), body);
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("NOT_TRUSTED"), std::string::npos) << r.err;
    }
  }
  clear();
}

// On an X display and on a Wayland display, with no video driver chosen, SDL
// loads the desktop's own libraries and the first frame is shown (the
// program ends once it has, as asked).
TEST(PortableOnADesktop, ShowsItsFirstFrame) {
  const std::string program = given("KESTRO_PORTABLE");
  if (program.empty()) GTEST_SKIP() << "run by the portable preset's tests, which name the program";
  if (!testing::haveWeston()) GTEST_SKIP() << "needs Weston and Xvfb";
  testing::weston w;  // and the X display it draws in
  ASSERT_TRUE(w.ready);
  struct Case {
    const char* name;
    std::optional<std::string> x, wayland;  // DISPLAY and WAYLAND_DISPLAY
  } cases[] = {{"X11", w.x.display, std::nullopt}, {"Wayland", std::nullopt, w.socket}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratchDir dir;
    testing::Env env;
    env.set("SDL_VIDEODRIVER", std::nullopt);
    env.set("DISPLAY", c.x);
    env.set("WAYLAND_DISPLAY", c.wayland);
    env.set("XDG_RUNTIME_DIR", w.runtime.str());
    auto r = runProgram(program, {}, {"HOME=" + dir.str(), "XDG_CONFIG_HOME=" + dir.str(), "KESTRO_FIRST_FRAME=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out, "");
  }
}

} // namespace
} // namespace kestro

// libcurl as the native build has it: loaded when the first request is made.
// Run where the system's libcurl can't be loaded (an empty file bound over it
// in a mount namespace of the run's own), the installer still starts and
// shows its screens, and a download says why it can't be made.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/run.h"
#include "support/scratch_dir.h"
#include "support/server.h"

namespace kestro {
namespace {

// The file the dynamic loader loads as libcurl.so.4.
std::string libcurlFile() {
  void* so = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (so == nullptr) return "";
  link_map* map = nullptr;
  std::string path;
  if (::dlinfo(so, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = std::filesystem::canonical(map->l_name);
  ::dlclose(so);
  return path;
}

// program with args, run with libcurl hidden when asked.
testing::RunResult run(bool hidden, const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
  std::vector<std::string> all{"-m", "sh", "-c",
                               (hidden ? "mount --bind /dev/null \"$LIBCURL\" || exit 99; " : "") +
                                   std::string("exec \"$0\" \"$@\""),
                               program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<std::string> withLib = env;
  withLib.push_back("LIBCURL=" + libcurlFile());
  return testing::runProgram("/usr/bin/unshare", all, withLib);
}

TEST(CurlLoad, WithoutTheSystemsLibcurlTheInstallerStartsAndADownloadSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding a library in a mount namespace needs root";
  ASSERT_FALSE(libcurlFile().empty());
  testsupport::loopback srv;
  srv.srv->Get("/file", [](const httplib::Request&, httplib::Response& r) { r.set_content("bytes", "text/plain"); });
  srv.start();
  scratchDir dir;
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "libcurl hidden" : "libcurl there");
    auto got = run(hidden, KESTRO_DOWNLOAD_PROBE, {srv.url() + "/file", dir / "file"});
    if (hidden) {
      EXPECT_EQ(got.status, 1);
      EXPECT_NE(got.err.find(srv.url() + "/file: libcurl could not be loaded: "), std::string::npos) << got.err;
    } else {
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(testing::readFile(dir / "file"), "bytes");
    }
    const std::string shots = dir / (hidden ? "shots-hidden" : "shots");
    auto shown = run(hidden, KESTRO_BINARY, {"-shots", shots},
                     {"SDL_VIDEODRIVER=offscreen", "KESTRO_SCALE=1", "HOME=" + dir.str(),
                      "XDG_CONFIG_HOME=" + dir / "config", "XDG_CACHE_HOME=" + dir / "cache"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(std::filesystem::exists(shots + "/screen-0.png")) << shown.err;
  }
}

} // namespace
} // namespace kestro

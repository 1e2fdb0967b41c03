// The real binary: its command line exits and its one fatal path.
#include <gtest/gtest.h>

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

} // namespace
} // namespace kestro

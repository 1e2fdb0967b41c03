// Finding launchers in the build folder.
#include <gtest/gtest.h>

#include "app.h"
#include "support/env.h"

namespace kestro {
namespace {

using testing::writeFile;

TEST(Launchers, FoundByPatternAndExtensionInByteOrder) {
  scratchDir dir;
  App a;
  a.m.Repo = "owner/game";
  a.st.Root = dir.str();
  std::string b = dir / "game";
  for (const char* f : {"out/b.sh", "out/B.sh", "out/GAME.SH", "out/game.sh.txt", "out/readme", "out/run.command",
                        "out/tools.sh/inside"})
    writeFile(b + "/" + f, "");

  struct Case {
    const char* play;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // A folder whose name matches is listed like a file; upper case sorts first.
      {"out/*", {b + "/out/B.sh", b + "/out/GAME.SH", b + "/out/b.sh", b + "/out/run.command", b + "/out/tools.sh"}},
      {"*/?.sh", {b + "/out/B.sh", b + "/out/b.sh"}},
      {"out/run.command", {b + "/out/run.command"}},
      {"out/missing.sh", {}},
      // An empty pattern names the build folder itself, which is no launcher.
      {"", {}},
      {"out/[bB.sh", {}},
  };
  for (const Case& c : cases) {
    a.m.Play = c.play;
    a.launchers = {"stale"};
    a.findLaunchers();
    EXPECT_EQ(a.launchers, c.want) << c.play;
  }

  // A missing build folder finds nothing.
  a.st.Root = dir / "nowhere";
  a.m.Play = "out/*";
  a.findLaunchers();
  EXPECT_TRUE(a.launchers.empty());
}

} // namespace
} // namespace kestro

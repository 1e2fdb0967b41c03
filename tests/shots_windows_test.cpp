// Screenshot mode of the Windows program, drawn through Wine's own window on a
// virtual X display, against the Linux build's pictures of the same screens.
// The same libraries draw the same embedded fonts, so they differ only where
// the texts do (the folders shown, the note for Windows).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "support/appdata_windows.h"
#include "support/pictures.h"
#include "support/run_windows.h"
#include "support/scratch_dir.h"
#include "os/wide_windows.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::compare;
using testing::difference;
using testing::filesIn;
using testing::runExe;

TEST(ShotsWindows, SameScreensAsTheLinuxBuild) {
  scratchDir d;
  fs::create_directories(d.root / L"App");
  testing::movedAppData moved((d.root / L"App").wstring());
  const fs::path linux(KESTRO_LINUX_SHOTS);
  struct Case {
    const wchar_t* mode;  // extra flags
    const wchar_t* dir;   // the folder of the pictures, here and in the Linux build's
  } cases[] = {{L"", L"game"}, {L"-all ", L"all"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.dir));
    const fs::path mine = d.root / c.dir;
    auto r = runExe(fs::path(KESTRO_BINARY), std::wstring(c.mode) + L"-shots \"" + mine.wstring() + L"\"",
                    {L"KESTRO_SCALE=1"});
    ASSERT_EQ(r.code, 0u) << r.err;
    ASSERT_FALSE(filesIn(linux / c.dir).empty()) << "no pictures from the Linux build";
    ASSERT_EQ(filesIn(mine), filesIn(linux / c.dir));
    for (const fs::path& name : filesIn(mine)) {
      difference diff = compare(mine / name, linux / c.dir / name);
      SCOPED_TRACE(name.string());
      ASSERT_EQ(diff.error, "");
      // Measured: up to 1.1 and 2 % where the texts differ (folders, the note),
      // 0 elsewhere; all text one pixel lower makes 1.1 to 2.4 and 2 to 4 %.
      EXPECT_LT(diff.mean, 1.5);
      EXPECT_LT(diff.share, 0.03);
    }
  }
}

} // namespace
} // namespace kestro

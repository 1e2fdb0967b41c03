// The user's folders as Windows reports them (run under Wine in the tests).
#include "os/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestro {
namespace {

TEST(PathsWindows, FoldersExistWhereWindowsKeepsThem) {
  auto config = configDir();
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->ends_with("AppData\\Roaming")) << *config;
  for (const std::string& p : {*config, home(), tempDir()}) {
    EXPECT_TRUE(std::filesystem::is_directory(p)) << p;
    EXPECT_FALSE(p.ends_with("\\")) << p;
  }
  EXPECT_EQ(join(*config, "kestro-launcher"), *config + "\\kestro-launcher");
  EXPECT_EQ(join("C:\\", "x"), "C:\\x");
}

} // namespace
} // namespace kestro

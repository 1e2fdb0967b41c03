/*
 * Checks path joining, the lookup of the user's folders and the making of absolute paths by
 * comparing returned strings with expected ones. The join and folder tests walk tables of cases,
 * while the last builds its expectations from the process's working directory. The folder test
 * changes environment variables, so its expected values depend on what is set just before each
 * lookup.
 */
#include "os/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "support/env.h"

namespace kestro {
namespace {

// The second part always stays below the first.
TEST(Paths, JoinKeepsTheSecondPartBelowTheFirst) {
  const struct {
    const char *a, *b, *want;
  } cases[] = {
      {"/home/u", "kestro", "/home/u/kestro"},
      {"/home/u/", "a/b/", "/home/u/a/b"},
      {"/home/u", "", "/home/u"},
      {"/home/u", ".", "/home/u"},
      {"/home/u", "a/./b/../c", "/home/u/a/c"},
      {"/games", "/bin/sh", "/games/bin/sh"},  // a root is dropped
      {"/games", "//etc/passwd", "/games/etc/passwd"},
      {"/games", "..", "/games"},              // ".." climbs no higher
      {"/games", "../x", "/games/x"},
      {"/games", "a/../../x", "/games/x"},
      {"/", "etc", "/etc"},
      {"rel", "x", "rel/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.a, c.b), c.want) << c.a << " + " << c.b;
}

// Home and the configuration folder come from one lookup, and are absolute.
TEST(Paths, HomeAndConfigFolderAgreeAndAreAbsolute) {
  // The expected fallback comes from the user database, which does not depend on HOME, so it holds
  // while the cases change that variable.
  const std::string user = getpwuid(getuid())->pw_dir;
  const struct {
    std::optional<std::string> home, xdg;
    std::string wantHome, wantConfig;
  } cases[] = {
      {"/h", "/x", "/h", "/x"},
      {"/h", "rel/config", "/h", "/h/.config"},  // a relative one is ignored
      {std::nullopt, std::nullopt, user, user + "/.config"},
      {"relative", std::nullopt, user, user + "/.config"},
      {"", "", user, user + "/.config"},
  };
  testing::Env env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.xdg.value_or("(unset)"));
    // Both variables are set on every pass, so no case inherits a value from the one before.
    env.set("HOME", c.home);
    env.set("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(home(), c.wantHome);
    EXPECT_EQ(configDir(), c.wantConfig);
  }
}

TEST(Paths, AbsoluteAgainstTheWorkingFolder) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(absolute("kestro"), cwd + "/kestro");
  EXPECT_EQ(absolute("a/../b/"), cwd + "/b");
  EXPECT_EQ(absolute("/x/./y"), "/x/y");
  // Empty input stays empty instead of becoming the working folder.
  EXPECT_EQ(absolute(""), "");
}

} // namespace
} // namespace kestro

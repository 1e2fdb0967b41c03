/*
 * Checks how command-line arguments become either parsed options or an exit with a status and a
 * text. One table drives parseOptions through both results, and the wanted status decides which of
 * the two a row must give. A second test reads the usage text alone and looks for the options'
 * help lines.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

struct Case {
  std::vector<std::string> args;
  // The value all starts with when no argument sets it; -all=false still turns it off.
  bool allDefault;
  // Expected outcome: an exit status, or the parsed options.
  int status;  // -1: parsed
  options want;
};

TEST(Options, Table) {
  // One dash or two mean the same, three are refused. Asking for help exits with 0; an unknown
  // option, a missing value or a boolean such as "yes" exits with 2. A value may follow as the
  // next argument or after "=", where it may also be empty.
  const Case cases[] = {
      {{}, false, -1, {"", false, false}},
      {{}, true, -1, {"", false, true}},
      {{"-build"}, false, -1, {"", true, false}},
      {{"--build"}, false, -1, {"", true, false}},
      {{"-build=true"}, false, -1, {"", true, false}},
      {{"-all=false"}, true, -1, {"", false, false}},
      {{"-shots", "out"}, false, -1, {"out", false, false}},
      {{"--shots=out dir"}, false, -1, {"out dir", false, false}},
      {{"-shots="}, false, -1, {"", false, false}},
      // A boolean never takes the next argument, and parsing stops at a non-option.
      {{"-build", "true", "-all"}, false, -1, {"", true, false}},
      {{"game", "-build"}, false, -1, {"", false, false}},
      {{"--", "-build"}, false, -1, {"", false, false}},
      {{"-", "-build"}, false, -1, {"", false, false}},
      {{"-h"}, false, 0, {}},
      {{"--help"}, false, 0, {}},
      {{"-build", "-help"}, false, 0, {}},
      {{"-nope"}, false, 2, {}},
      {{"-build=yes"}, false, 2, {}},
      {{"-shots"}, false, 2, {}},
      {{"---build"}, false, 2, {}},
      {{"-=x"}, false, 2, {}},
      {{"-check", "launcher.json"}, false, -1, {"", false, false, "launcher.json", ""}},
      {{"--check-catalog=catalog.json"}, false, -1, {"", false, false, "", "catalog.json"}},
      {{"-check"}, false, 2, {}},
      {{"-check-catalog"}, false, 2, {}},
  };
  for (const Case& c : cases) {
    std::string name = ::testing::PrintToString(c.args);
    auto got = parseOptions(c.args, c.allDefault);
    if (c.status < 0) {
      // This must stop the test on the wrong alternative, because std::get would throw on it.
      ASSERT_TRUE(std::holds_alternative<options>(got)) << name;
      const options& o = std::get<options>(got);
      EXPECT_EQ(o.shots, c.want.shots) << name;
      EXPECT_EQ(o.build, c.want.build) << name;
      EXPECT_EQ(o.all, c.want.all) << name;
      EXPECT_EQ(o.check, c.want.check) << name;
      EXPECT_EQ(o.checkCatalog, c.want.checkCatalog) << name;
    } else {
      ASSERT_TRUE(std::holds_alternative<optionsExit>(got)) << name;
      const optionsExit& e = std::get<optionsExit>(got);
      EXPECT_EQ(e.status, c.status) << name;
      EXPECT_NE(e.text.find("-shots folder"), std::string::npos) << name << ": the usage comes along";
    }
  }
}

TEST(Options, UsageNamesEveryOption) {
  std::string u = usage(false);
  for (const char* help : {"render each screen into this folder as a PNG, then quit",
                           "start building at once (the game found or chosen before)",
                           "the all-games launcher: open on the list of games",
                           "check a kestro's launcher.json for mistakes, then quit",
                           "check a catalog of kestros for mistakes, then quit"})
    EXPECT_NE(u.find(help), std::string::npos) << help;
}

} // namespace
} // namespace kestro

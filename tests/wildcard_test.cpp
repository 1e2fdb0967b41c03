#include "wildcard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "os/fs.h"
#include "support/scratch_dir.h"

namespace kestro {
namespace {

struct matchCase {
  const char* pattern;
  const char* name;
  bool want;
};

TEST(Wildcard, Match) {
  const matchCase cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"?", "", false},
      {"*.exe", "game.exe", true},
      {"*.exe", "game.exe.bak", false},
      {"*.EXE", "game.exe", false},  // case-sensitive
      {"g?me.*", "game.exe", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyyc.d", false},
      {"*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false},
      {"*a*a*b", "aaaaaaaaaaaaaaaaaaab", true},
      {"[abc]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[!a-c]x", "ax", true},  // only "^" negates; "!" is a member
      {"[!a-c]x", "!x", true},
      {"[!a-c]x", "dx", false},
      {"[]]", "]", true},       // "]" first is a member
      {"[]a]", "a", true},
      {"[^]]", "]", false},
      {"[^]]", "x", true},
      {"[a-]", "-", true},      // "-" last is a member
      {"[-a]", "-", true},
      {"a]", "a]", true},       // a "]" outside a set is plain
      {"[ab", "a", false},      // unclosed: matches nothing,
      {"[ab", "[ab", false},    // not even itself
      {"x*[ab", "x[ab", false},
      {"?.txt", "\xc3\xa9.txt", true},  // "?" takes a whole UTF-8 character
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},
      {"[a-z]", "\xc3\xa9", false},
      {"?", "\xff", true},      // a stray byte is one character
      {"a\\*", "a\\xyz", true},  // a backslash is not an escape
      {"a\\b", "a\\b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(match(c.pattern, c.name), c.want) << c.pattern << " vs " << c.name;
}

TEST(Wildcard, WellFormedAndHasWildcard) {
  EXPECT_TRUE(wellFormed(""));
  EXPECT_TRUE(wellFormed("a]"));
  EXPECT_TRUE(wellFormed("[]]*[^]x]"));
  EXPECT_FALSE(wellFormed("[]"));
  EXPECT_FALSE(wellFormed("ok[^]"));
  EXPECT_FALSE(wellFormed("[a-z]*[ab"));

  EXPECT_TRUE(hasWildcard("a*"));
  EXPECT_TRUE(hasWildcard("a?"));
  EXPECT_TRUE(hasWildcard("a["));
  EXPECT_FALSE(hasWildcard("a]"));
  EXPECT_FALSE(hasWildcard("Play.cmd"));
}

// B.txt a.txt c.txt d.txt/ x.dat [ab.txt sub1/Play.sh sub2/Play.cmd sub2/Play.sh sub3/
struct WildcardGlob : ::testing::Test {
  scratchDir d;
  void SetUp() override {
    for (const char* f : {"a.txt", "c.txt", "B.txt", "x.dat", "[ab.txt", "sub2/Play.sh", "sub1/Play.sh", "sub2/Play.cmd"})
      d.file(f);
    d.dir("d.txt");
    d.dir("sub3");
  }
};

TEST_F(WildcardGlob, Expands) {
  // Results join the base with the system's separator, then the pattern as written.
  const std::string r = d.path() + static_cast<char>(std::filesystem::path::preferred_separator);
  const std::string b = d.path();
  struct globCase {
    std::string pattern;
    std::vector<std::string> want;
  };
  const globCase cases[] = {
      // Byte order puts upper case first; a folder that matches is returned.
      {"*.txt", {r + "B.txt", r + "[ab.txt", r + "a.txt", r + "c.txt", r + "d.txt"}},
      {"[a-c].txt", {r + "a.txt", r + "c.txt"}},
      {"sub*/Play*", {r + "sub1/Play.sh", r + "sub2/Play.cmd", r + "sub2/Play.sh"}},
      {"sub?/*.cmd", {r + "sub2/Play.cmd"}},
      {"*.none", {}},
      {"x.dat", {r + "x.dat"}},  // no wildcard: the path if it exists
      {"sub3", {r + "sub3"}},
      {"y.dat", {}},
      {"[ab.txt", {}},  // malformed, though a file of that name exists
      {"sub[12/*", {}},
      {"missing*/Play*", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(glob(b, c.pattern), c.want) << c.pattern;
  EXPECT_EQ(glob(b, ""), std::vector<std::string>{b});
  EXPECT_EQ(glob(r, "x.dat"), std::vector<std::string>{r + "x.dat"});
}

// The base folder is never read as a pattern.
TEST_F(WildcardGlob, BaseIsLiteral) {
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  const std::string base = d.path() + sep + "Games [old]";
  std::filesystem::create_directories(fsPath(base + "/out"));
  std::ofstream(fsPath(base + "/out/Play.sh")).put('x');
  EXPECT_EQ(glob(base, "out/*.sh"), std::vector<std::string>{base + sep + "out/Play.sh"});
}

#ifdef _WIN32
// Windows paths take either separator; the pattern's own text is kept.
TEST_F(WildcardGlob, BackslashSeparatesOnWindows) {
  const std::string r = d.path() + "\\";
  EXPECT_EQ(glob(d.path(), "sub*\\Play.c*"), std::vector<std::string>{r + "sub2\\Play.cmd"});
  EXPECT_EQ(glob(d.path(), "sub2/Play.c*"), std::vector<std::string>{r + "sub2/Play.cmd"});
}
#endif

} // namespace
} // namespace kestro

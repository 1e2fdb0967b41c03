// Output into lines and progress, the end of a build (reason, log, end step),
// and the small texts of a build: durations, the log's name and header, the
// setup command, the Play labels.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <random>

#include "app.h"
#include "build.h"
#include "log.h"
#include "ui/work.h"
#include "support/env.h"

namespace kestro {
namespace {

using testing::Env;
using testing::readFile;

std::unique_ptr<App> outApp() {
  auto a = std::make_unique<App>();
  a->lines = {""};
  return a;
}

std::vector<std::string> linesOf(const App& a) { return {a.lines.begin(), a.lines.end()}; }

TEST(Out, LinesAndProgress) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::int64_t step, steps;
    std::string stepText;
  };
  const std::string none = "(none)";
  const Case cases[] = {
      {{"50%\r75%\r100%\n"}, {"100%", ""}, 0, 0, none},
      {{"[3/10] Compiling\n"}, {"[3/10] Compiling", ""}, 3, 10, "Compiling"},
      {{"  [3/10]   Compiling  \n"}, {"  [3/10]   Compiling  ", ""}, 3, 10, "Compiling"},
      {{"[3/10]\n", "[3/10]    \n"}, {"[3/10]", "[3/10]    ", ""}, 0, 0, none},
      {{"[3/10] Compiling"}, {"[3/10] Compiling"}, 0, 0, none},
      // The line feed completes a line split across chunks.
      {{"[3/1", "0] Comp", "iling\n"}, {"[3/10] Compiling", ""}, 3, 10, "Compiling"},
      {{"a\tb\n"}, {"a    b", ""}, 0, 0, none},
      // A carriage return empties the line also when it came in an earlier chunk.
      {{"50%", "\r75%\n", "x\r\ty\xFF\n"}, {"75%", "    y\xEF\xBF\xBD", ""}, 0, 0, none},
      {{"[1/2] one\r[2/2] two\n"}, {"[2/2] two", ""}, 2, 2, "two"},
      // Long runs are read many bytes at a time: what ends them, past 16 bytes.
      {{"0123456789abcdefghij\tk\xC3\xA9\xFF\n", "0123456789abcdefghijklmnopq\rxyz\n"},
       {"0123456789abcdefghij    k\xC3\xA9\xEF\xBF\xBD", "xyz", ""}, 0, 0, none},
      {{"[1/2] one\n[2/2] two\n"}, {"[1/2] one", "[2/2] two", ""}, 2, 2, "two"},
      {{"[x/2] one\n[1/2]one\n"}, {"[x/2] one", "[1/2]one", ""}, 1, 2, "one"},
      {{"[1/99999999999999999999] big\n"}, {"[1/99999999999999999999] big", ""}, 1, INT64_MAX, "big"},
      // Bytes that start no UTF-8 sequence become U+FFFD; valid ones stay.
      {{"caf\xC3\xA9 \xFF\xC3(\n"}, {"caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD(", ""}, 0, 0, none},
      {{"\xED\xA0\x80\n"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""}, 0, 0, none},
  };
  for (const Case& c : cases) {
    auto a = outApp();
    a->stepText = none;
    for (const auto& s : c.chunks) a->out(s, nullptr);
    std::string what = ::testing::PrintToString(c.chunks);
    EXPECT_EQ(linesOf(*a), c.lines) << what;
    EXPECT_EQ(a->step, c.step) << what;
    EXPECT_EQ(a->steps, c.steps) << what;
    EXPECT_EQ(a->stepText, c.stepText) << what;
  }
}

TEST(Out, KeepsTheNewest5000Lines) {
  auto a = outApp();
  std::string s;
  for (int i = 0; i < 6000; ++i) s += "line " + std::to_string(i) + "\n";
  a->out(s, nullptr);
  a->out("partial", nullptr);
  ASSERT_EQ(a->lines.size(), 5000u);
  EXPECT_EQ(a->lines.front(), "line 1001");
  EXPECT_EQ(a->lines[4998], "line 5999");
  EXPECT_EQ(a->lines.back(), "partial");
}

TEST(Out, CopiesIntoTheLogWithCarriageReturnsAsLineFeeds) {
  scratchDir dir;
  std::string p = dir / "build.log";
  std::FILE* log = std::fopen(p.c_str(), "w+");
  ASSERT_NE(log, nullptr);
  auto a = outApp();
  a->out("50%\r100%\n\xFF", log);
  std::fclose(log);
  // The log keeps the bytes as they came, only carriage returns changed.
  EXPECT_EQ(readFile(p), "50%\n100%\n\xFF");
}

// out written plainly: byte by byte, decoding UTF-8 by its code point ranges,
// with the progress pattern run by RE2 on the trimmed line.
struct PlainOut {
  std::vector<std::string> lines{""};
  std::int64_t step = 0, steps = 0;
  std::string stepText;

  // The length of the valid UTF-8 sequence at s[i], or 0.
  static std::size_t valid(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    char32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xc0) != 0x80) return 0;
      cp = (cp << 6) | (b & 0x3f);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
  }

  static std::int64_t number(std::string_view d) {
    std::int64_t v = 0;
    auto r = std::from_chars(d.data(), d.data() + d.size(), v);
    return r.ec == std::errc::result_out_of_range ? INT64_MAX : v;
  }

  void feed(std::string_view s) {
    static const RE2 stepRe(R"(^\[(\d+)/(\d+)\]\s*(.+)$)");
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = valid(s, i);
      std::string& cur = lines.back();
      if (n == 0) {
        cur += "\xEF\xBF\xBD";
        n = 1;
      } else if (s[i] == '\t') {
        cur += "    ";
      } else if (s[i] == '\r') {
        cur.clear();
      } else if (s[i] == '\n') {
        std::string t = cur;
        t.erase(0, t.find_first_not_of(" \t\r\n\v\f"));
        t.erase(t.find_last_not_of(" \t\r\n\v\f") + 1);
        std::string a, b, text;
        if (RE2::FullMatch(t, stepRe, &a, &b, &text)) {
          step = number(a);
          steps = number(b);
          stepText = text;
        }
        lines.emplace_back();
      } else {
        cur.append(s.substr(i, n));
      }
      i += n;
    }
    if (lines.size() > 5000) lines.erase(lines.begin(), lines.end() - 5000);
  }
};

// Random output cut into random chunks, through lines in the middle and
// UTF-8 sequences in the middle, with runs long enough for the many-bytes
// scan and progress lines of every near miss.
TEST(Out, EqualsThePlainForm) {
  const std::vector<std::string> pieces = {
      "[", "]", "/", "1", "23", "99999999999999999999", " ", "\t", "\v", "\f", "\r", "\n", "\r\n", "x",
      "0123456789abcdefghijklmnop", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xED\xA0\x80",
      "\xE0\x80\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\x80", "[3/10] Compiling", "  [1/2]\v text  ", std::string(1, '\0')};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int k = static_cast<int>(rng() % 24); k > 0; --k) s += pieces[rng() % pieces.size()];
    auto a = outApp();
    PlainOut want;
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = 1 + rng() % 40;
      chunks.push_back(s.substr(i, n));
      i += n;
    }
    for (const std::string& c : chunks) {
      a->out(c, nullptr);
      want.feed(c);
    }
    std::string what = ::testing::PrintToString(chunks);
    ASSERT_EQ(linesOf(*a), want.lines) << what;
    ASSERT_EQ(a->step, want.step) << what;
    ASSERT_EQ(a->steps, want.steps) << what;
    ASSERT_EQ(a->stepText, want.stepText) << what;
  }
}

struct Finish : ::testing::Test {
  scratchDir dir;
  Env env;
  std::unique_ptr<App> a = outApp();
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", dir / "config");
    env.set("HOME", dir / "home");
    a->scr = scrWork;
  }
  std::string launcherLog() { return readFile(dir / "config/kestro-launcher/launcher.log"); }
};

TEST_F(Finish, Reason) {
  struct Case {
    std::vector<std::string> output;
    std::string reason;  // set before finish
    std::int64_t code;
    std::string want;
  };
  const Case cases[] = {
      {{"Setup stopped: first", "more", "Setup stopped:   missing tools  "}, "", 1, "Missing tools"},
      {{"Setup stopped: first", "Setup stopped:"}, "", 7, "The setup ended with exit code 7."},
      {{"Setup stopped: first", "Setup stopped:"}, "", 0, ""},
      {{"error: Setup stopped: no compiler: Setup stopped: x"}, "", 2, "No compiler: Setup stopped: x"},
      {{"Setup stopped: \xC3\xA9" "chec"}, "", 1, "\xC3\x89" "chec"},
      {{"Setup stopped: \xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0"}, "", 1,
       "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0"},
      {{"done"}, "", 1, "The setup ended with exit code 1."},
      {{"done"}, "", 0, ""},
      {{"Setup stopped: ignored"}, "could not download it.", -1, "Could not download it."},
      {{"Setup stopped: 1 file missing"}, "", 1, "1 file missing"},
  };
  for (const Case& c : cases) {
    a->lines = {};
    for (const auto& l : c.output) a->lines.push_back(l);
    a->lines.push_back("");
    a->reason = c.reason;
    a->finish(c.code, nullptr);
    EXPECT_EQ(a->reason, c.want) << ::testing::PrintToString(c.output);
  }
}

TEST_F(Finish, LogClosingLineAndRecord) {
  std::string p = dir / "skyward-relay-20250131-174502.log";
  std::FILE* log = std::fopen(p.c_str(), "w+");
  ASSERT_NE(log, nullptr);
  a->logPath = p;
  a->pid = 42;
  a->start = std::chrono::steady_clock::now() - std::chrono::milliseconds(4 * 60000 + 32900);
  a->finish(0, log);
  EXPECT_EQ(readFile(p), "\n== exit code 0 after 4m32s\n");
  EXPECT_EQ(a->pid, 0);
  EXPECT_NE(launcherLog().find(" setup exit 0:  (its output: " + p + ")\n"), std::string::npos) << launcherLog();

  a->lines = {"Setup stopped: no disk", ""};
  a->reason.clear();
  a->finish(3, nullptr);
  EXPECT_NE(launcherLog().find(" setup exit 3: No disk\n"), std::string::npos) << launcherLog();
}

TEST_F(Finish, EndStep) {
  // The build folder: root/skyward-relay, launchers matched by "Play*".
  a->m.Repo = "tarnquill/skyward-relay";
  a->m.Play = "Play*";
  a->st.Root = dir / "root";
  a->stPath = dir / "state.json";
  struct Case {
    bool launcher;
    screen at;  // where the user is when the build ends
    std::int64_t code;
    screen want;
    bool built;
  };
  const Case cases[] = {
      {true, scrWork, 0, scrDone, true},    {false, scrWork, 0, scrFail, false},
      {true, scrWork, 1, scrFail, false},   {true, scrWork, -1, scrFail, false},
      {true, scrStart, 0, scrStart, false},  // stopped: -2 whatever the code
      {true, scrChoose, 1, scrChoose, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir / "root");
    std::filesystem::remove(a->stPath);
    if (c.launcher) {
      std::filesystem::create_directories(dir / "root/skyward-relay");
      testing::writeFile(dir / "root/skyward-relay/Play Relay.sh", "");
    }
    a->st.Built.clear();
    a->scr = c.at;
    a->later.clear();
    a->finish(c.code, nullptr);
    ASSERT_EQ(a->later.size(), 1u);
    a->later[0]();
    EXPECT_EQ(a->scr, c.want) << c.code << " " << c.at;
    EXPECT_EQ(a->st.Built, c.built ? commit : "");
    EXPECT_EQ(std::filesystem::exists(a->stPath), c.built);
  }
}

TEST(Texts, Duration) {
  using namespace std::chrono;
  struct Case {
    steady_clock::duration d;
    const char* want;
  };
  const Case cases[] = {
      {milliseconds(0), "0s"},        {milliseconds(999), "0s"},          {seconds(45), "45s"},
      {seconds(60), "1m0s"},          {milliseconds(272900), "4m32s"},    {seconds(3600), "1h0m0s"},
      {seconds(3605), "1h0m5s"},      {seconds(7384), "2h3m4s"},          {seconds(-5), "0s"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration(c.d), c.want) << c.want;
}

TEST(Texts, LogNameAndHeader) {
  Env env;
  env.set("TZ", "UTC");
  tzset();
  EXPECT_EQ(logName("skyward-relay", 1738345502), "skyward-relay-20250131-174502.log");
  EXPECT_EQ(logHeader("o/n", "abc", "/g x", "/r/n"),
            "kestro installer: o/n at abc, " + std::string(osName) + "/amd64\ngame: /g x\nbuilding in: /r/n\n");
}

TEST(Texts, SetupCommand) {
  manifest m;
  m.Choices = {{"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}};
  struct Case {
    std::map<std::string, std::vector<std::string>> setup;
    std::vector<std::string> picked;
    std::vector<std::string> want;
  };
  const std::string os(osName);
  const Case cases[] = {
      {{{os, {}}, {"default", {"sh", "x"}}}, {}, {}},
      {{{"default", {"sh", "setup.sh", "{game}"}}}, {}, {"sh", "setup.sh", "/games/my game"}},
      {{{"beos", {"x"}}}, {}, {}},
      {{{os, {"run", "-With={choices}", "{choices}"}}}, {"c", "zz", "a"}, {"run", "-With=a,c", "a,c"}},
      {{{os, {"run", "-With={choices}", "{choices}"}}}, {}, {"run", "-With=", ""}},
      // The choices are filled in after the game folder.
      {{{os, {"{game}{choices}"}}}, {"b"}, {"/games/my gameb"}},
  };
  for (const Case& c : cases) {
    m.Setup = c.setup;
    EXPECT_EQ(setupCommand(m, "/games/my game", c.picked), c.want) << ::testing::PrintToString(c.want);
  }
}

TEST(Texts, PlayLabel) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"/k/Skyward Relay (kestro).sh", "Play Skyward Relay"},
      {"C:\\k\\Relay (kestro).cmd", "Play Relay"},
      {"/k/Launch", "Play Launch"},
      {"/k/(kestro).sh", "Play "},
      {"/k/Game (Kestro).sh", "Play Game (Kestro)"},
      {"/k.d/Play", "Play Play"},  // the dot belongs to a folder: no extension
      {"/k/  Spaced  .sh", "Play Spaced"},
      {"/k/Game.tar.gz", "Play Game.tar"},
  };
  for (const Case& c : cases) EXPECT_EQ(playLabel(c.path), c.want) << c.path;
}

} // namespace
} // namespace kestro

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
#include "os/paths.h"
#include "term/term.h"
#include "ui/work.h"
#include "support/env.h"

namespace kestro {
namespace {

using testing::Env;
using testing::readFile;

// Gives an App that is ready for output. The last entry of lines is the line still being written,
// so there has to be one, empty, before the first call to out.
std::unique_ptr<App> outApp() {
  auto a = std::make_unique<App>();
  a->lines = {""};
  return a;
}

std::vector<std::string> linesOf(const App& a) { return {a.lines.begin(), a.lines.end()}; }

// Feeds the chunks of a row one by one, without a log, and compares lines and progress at the end.
// A step counts once its line is complete or a carriage return replaces it, so "[3/10] Compiling"
// without a line feed leaves step at 0.
TEST(Out, LinesAndProgress) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::int64_t step, steps;
    std::string stepText;
  };
  // Put into stepText beforehand, this tells a text that out left alone from one it set to empty.
  const std::string none = "(none)";
  // A step line needs a text after the bracket: "[3/10]    " moves nothing. A number too big for
  // 64 bits becomes INT64_MAX instead of failing the line. A tab is four spaces wherever it
  // stands, with no tab stops.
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
      // A status redrawn in place counts when a carriage return replaces it.
      {{"[1/3] one\r"}, {""}, 1, 3, "one"},
      {{"[1/3] one\r[2/3] two\r[2/3]   \r"}, {""}, 2, 3, "two"},
      {{"[1/3] one\r", "[2/3] t", "wo\r[3/3] three"}, {"[3/3] three"}, 2, 3, "two"},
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

// The limit counts characters, so 16384 times the two-byte \xC3\xA9 is kept whole at 32768 bytes.
// What goes over it is dropped up to the next carriage return or line feed.
TEST(Out, KeepsAtMost16384CharactersOfALine) {
  const std::string a16k(16384, 'a'), e = "\xC3\xA9", euro = "\xE2\x82\xAC";
  std::string e16k;
  for (int i = 0; i < 16384; ++i) e16k += e;
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::string first;  // the first entry
  };
  // Rows with 16383 letters leave room for one more character. A tab then gives one of its four
  // spaces and the b after it is lost; a three-byte character or the replacement for a bad byte
  // still fits once.
  const Case cases[] = {
      {"a long line", {std::string(20000, 'a') + "\n"}, a16k},
      {"in pieces", {std::string(10000, 'a'), std::string(10000, 'a'), "\n"}, a16k},
      {"characters, not bytes", {[&] {
         std::string l;
         for (int i = 0; i < 20000; ++i) l += e;
         return l + "\n";
       }()},
       e16k},
      {"a tab at the end takes what is left", {std::string(16383, 'a') + "\tb\n"}, std::string(16383, 'a') + " "},
      {"a character at the end", {std::string(16383, 'a') + euro + euro + "\n"}, std::string(16383, 'a') + euro},
      {"an invalid byte at the end", {std::string(16383, 'a') + "\xFF\xFF\n"}, std::string(16383, 'a') + "\xEF\xBF\xBD"},
      {"a carriage return starts afresh", {std::string(20000, 'a') + "\rshort\n"}, "short"},
      {"the next line is whole", {std::string(20000, 'a') + "\n", "next\n"}, a16k},
  };
  for (const Case& c : cases) {
    auto a = outApp();
    for (const auto& s : c.chunks) a->out(s, nullptr);
    ASSERT_GE(a->lines.size(), 2u) << c.what;
    EXPECT_EQ(a->lines[0], c.first) << c.what;
  }
  auto a = outApp();
  // Both lines come in one chunk here, so skipping the rest of the long line has to stop at its
  // line feed and keep "next".
  a->out(std::string(20000, 'a') + "\nnext\n", nullptr);
  EXPECT_EQ(linesOf(*a), (std::vector<std::string>{a16k, "next", ""}));

  // Progress comes from what the entry kept; the log keeps the whole line.
  scratchDir dir;
  std::string p = dir / "build.log";
  std::FILE* log = std::fopen(p.c_str(), "w+b");
  ASSERT_NE(log, nullptr);
  a = outApp();
  a->out("[1/2] " + std::string(20000, 'z') + "\n", log);
  std::fclose(log);
  EXPECT_EQ(a->step, 1);
  // "[1/2] " takes 6 of the 16384 characters kept. The log has those 6, the 20000 letters and the
  // line feed: 20007 bytes.
  EXPECT_EQ(a->stepText, std::string(16384 - 6, 'z'));
  EXPECT_EQ(readFile(p).size(), 20007u);
}

// The newest percentage of a status line, CMake's "[ 45%]" or a redrawn
// "45%", moves the bar within the script's step; a percentage a line merely
// mentions moves nothing, and a step line starts its step afresh.
TEST(Out, PercentagesMoveTheBarWithinTheStep) {
  struct Case {
    std::vector<std::string> chunks;
    double percent;
    double fraction;
  };
  // A percent of -1 means none is known. Without steps the fraction is percent / 100. With steps
  // it is the steps already done plus the share of the current one: step 2 of 4 at 50% gives (1 +
  // 0.5) / 4 = 0.375, and with no percentage 1 / 4 = 0.25. A value over 100 is ignored and leaves
  // the one before.
  const Case cases[] = {
      {{"[ 45%] Building C object CMakeFiles/bar.dir/a.c.o\n"}, 45, 0.45},
      {{"  [  5%] Built target x\n", "[100%] Linking C executable bar\n"}, 100, 1},
      {{"[ 45%]\n"}, 45, 0.45},
      {{"\r 45%|####      | 45/100 [00:01<00:01]\r"}, 45, 0.45},
      {{"\r 10%", "\r 60%\n"}, 60, 0.6},
      {{"\r 12.5% of 8 MB\r"}, 12.5, 0.125},
      {{"\r", "downloading 7", "0%\r"}, 70, 0.7},
      {{"[2/4] Building\n", "[ 50%] Building C object a.o\n"}, 50, 0.375},
      {{"[2/4] Building\n", "\r 50%\r", "\r 20%\r"}, 20, 0.3},
      {{"[ 45%] a\n", "[2/4] Building\n"}, -1, 0.25},
      {{"[2/4] Building\n", "\r 80%\r", "[3/4] Linking\r"}, -1, 0.5},
      // In passing: a completed line that no carriage return redraws.
      {{"Compressed to 45% of its size\n"}, -1, 0},
      {{"45%\n"}, -1, 0},
      {{"[ 45% ] x\n", "[150%] x\n", "[x 45%] x\n", "x [ 45%] x\n"}, -1, 0},
      {{"\r150%\r", "\rv45%\r", "\r1.2.3%\r", "\r45.%\r", "\r45 %\r"}, -1, 0},
      {{"[ 45%] a\n", "now 100% sure\n"}, 45, 0.45},
  };
  for (const Case& c : cases) {
    auto a = outApp();
    for (const auto& s : c.chunks) a->out(s, nullptr);
    std::string what = ::testing::PrintToString(c.chunks);
    EXPECT_EQ(a->percent, c.percent) << what;
    EXPECT_DOUBLE_EQ(a->fraction(), c.fraction) << what;
  }
}

TEST(Out, CopiesIntoTheLogWithCarriageReturnsAsLineFeeds) {
  scratchDir dir;
  std::string p = dir / "build.log";
  std::FILE* log = std::fopen(p.c_str(), "w+b");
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
  // There is always a last entry, which feed relies on when it calls lines.back().
  std::vector<std::string> lines{""};
  std::int64_t step = 0, steps = 0;
  std::string stepText;
  // Stays -1 until a percentage is seen and goes back to -1 with each step line.
  double percent = -1;
  // Set by a carriage return and cleared by the line feed, it outlives a call to feed, so a line
  // redrawn in one chunk and completed in the next still counts as redrawn.
  bool redrawn = false;

  // The length of the valid UTF-8 sequence at s[i], or 0.
  static std::size_t valid(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The leading bits of the first byte give the length: 110 for two bytes, 1110 for three, 11110
    // for four. A continuation byte standing alone fits none of them and gets 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence that runs past the end of the chunk is invalid too, since feed carries no bytes
    // over to its next call.
    if (n == 0 || i + n > s.size()) return 0;
    // The mask keeps the payload bits of the first byte, 0x1f, 0x0f or 0x07 for two, three or four
    // bytes. For C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9.
    char32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xc0) != 0x80) return 0;
      cp = (cp << 6) | (b & 0x3f);
    }
    // The smallest code point each length may hold, indexed by length. It refuses C0 AF, which
    // decodes to 0x2F but uses two bytes. The other limits refuse ED A0 80, the surrogate 0xD800,
    // and F4 90 80 80, which is 0x110000.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
  }

  static std::int64_t number(std::string_view d) {
    std::int64_t v = 0;
    auto r = std::from_chars(d.data(), d.data() + d.size(), v);
    // On overflow from_chars leaves v at 0, so the error code has to be looked at to get the
    // largest value instead.
    return r.ec == std::errc::result_out_of_range ? INT64_MAX : v;
  }

  // A completed line, or one a carriage return is about to empty.
  void progress(const std::string& line) {
    static const RE2 stepRe(R"(^\[(\d+)/(\d+)\]\s*(.+)$)");
    std::string t = line;
    // On a blank line find_first_not_of gives npos and everything is erased. The second search
    // then gives npos as well, npos + 1 wraps to 0, and erasing from 0 on the empty string does
    // nothing.
    t.erase(0, t.find_first_not_of(" \t\r\n\v\f"));
    t.erase(t.find_last_not_of(" \t\r\n\v\f") + 1);
    std::string a, b, text;
    // RE2's \s leaves out the vertical tab while the trimming above strips it at both ends. So
    // "[1/2]\v text" keeps the tab in its step text, a difference the random pieces below try out.
    if (RE2::FullMatch(t, stepRe, &a, &b, &text)) {
      step = number(a);
      steps = number(b);
      stepText = text;
      // The percentage belonged to the step before; kept, it would push the new step's bar
      // forward.
      percent = -1;
    }
  }

  // A completed line (redrawn when a carriage return emptied it before), or
  // one a carriage return is about to empty.
  void status(const std::string& line, bool redrawnLine) {
    static const RE2 cmake(R"(^ *\[ *(\d+)%\])");
    // The character before the number may not be a letter, a digit or a dot, so "v45%" and
    // "1.2.3%" don't match, and the percent sign must follow at once.
    static const RE2 inLine(R"((?:^|[^0-9A-Za-z.])(\d+(?:\.\d+)?)%)");
    std::string p;
    if (RE2::PartialMatch(line, cmake, &p)) {
      if (std::stod(p) <= 100) percent = std::stod(p);
      // A line in CMake's form ends the search even when its number is over 100 and was not taken.
      return;
    }
    if (!redrawnLine) return;
    re2::StringPiece rest(line);
    // Takes the first value of at most 100 and steps over bigger ones. Each match is cut from
    // rest, whose new start then satisfies ^, so "150%45%" gives 45.
    while (RE2::FindAndConsume(&rest, inLine, &p)) {
      if (std::stod(p) <= 100) {
        percent = std::stod(p);
        return;
      }
    }
  }

  void feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = valid(s, i);
      // Fetched anew for each character, because emplace_back below can move the entries and leave
      // an older reference dangling.
      std::string& cur = lines.back();
      if (n == 0) {
        cur += "\xEF\xBF\xBD";
        n = 1;
      } else if (s[i] == '\t') {
        cur += "    ";
      } else if (s[i] == '\r') {
        // progress has to run before status: it resets percent, and status may set it from the
        // same line. "[2/4] 50%" ends at step 2 with 50; the other way round the 50 would be lost.
        // Both need the text before it is cleared.
        progress(cur);
        status(cur, true);
        redrawn = true;
        cur.clear();
      } else if (s[i] == '\n') {
        progress(cur);
        status(cur, redrawn);
        redrawn = false;
        lines.emplace_back();
      } else {
        cur.append(s.substr(i, n));
      }
      i += n;
    }
    // Trimmed once at the end of a chunk, so within a call the list may grow past 5000. The entry
    // still being written is the last and stays.
    if (lines.size() > 5000) lines.erase(lines.begin(), lines.end() - 5000);
  }
};

// Random output cut into random chunks, through lines in the middle and
// UTF-8 sequences in the middle, with runs long enough for the many-bytes
// scan and progress lines of every near miss.
TEST(Out, EqualsThePlainForm) {
  // The pieces join into near misses as well as real matches: numbers that overflow, percentages
  // over 100, brackets that don't close, overlong and surrogate UTF-8, a zero byte and blanks that
  // the trimming and the pattern treat differently.
  const std::vector<std::string> pieces = {
      "[", "]", "/", "1", "23", "99999999999999999999", " ", "\t", "\v", "\f", "\r", "\n", "\r\n", "x",
      "0123456789abcdefghijklmnop", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xED\xA0\x80",
      "\xE0\x80\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\x80", "[3/10] Compiling", "  [1/2]\v text  ", std::string(1, '\0'),
      "%", "45", "100", "150", ".", "5.5", "[ 45%]", "[100%]", "a", "%]"};
  // A fixed seed and plain remainders give the same rounds on every platform, so a failure can be
  // repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    for (int k = static_cast<int>(rng() % 24); k > 0; --k) s += pieces[rng() % pieces.size()];
    auto a = outApp();
    PlainOut want;
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < s.size();) {
      // Chunks of 1 to 40 bytes. substr shortens the last one, and i may then run past the end,
      // which ends the loop.
      std::size_t n = 1 + rng() % 40;
      chunks.push_back(s.substr(i, n));
      i += n;
    }
    for (const std::string& c : chunks) {
      // Both sides get the same chunks in the same order. That matters because a UTF-8 sequence
      // cut between two chunks becomes replacement characters in the plain form.
      a->out(c, nullptr);
      want.feed(c);
    }
    std::string what = ::testing::PrintToString(chunks);
    ASSERT_EQ(linesOf(*a), want.lines) << what;
    ASSERT_EQ(a->step, want.step) << what;
    ASSERT_EQ(a->steps, want.steps) << what;
    ASSERT_EQ(a->stepText, want.stepText) << what;
    ASSERT_EQ(a->percent, want.percent) << what;
  }
}

// Common ground for the tests of finish: an App on the work screen, with its configuration, home
// and build folder inside a scratch folder. dir is declared first and so destroyed last, after env
// and the App.
struct Finish : ::testing::Test {
  scratchDir dir;
  Env env;
  std::unique_ptr<App> a = outApp();
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", dir / "config");
    env.set("HOME", dir / "home");
    a->scr = scrWork;
    // The build folder, root/skyward-relay, holds a launcher matched by "Play*".
    a->m.Repo = "tarnquill/skyward-relay";
    a->m.Play = "Play*";
    a->st.Root = dir / "root";
    std::filesystem::create_directories(dir / "root/skyward-relay");
    // Without this file an exit code of 0 would get the "without making a launcher" reason, and
    // rows that want an empty reason for success would fail.
    testing::writeFile(dir / (std::string("root/skyward-relay/") + launcherName), "");
  }
#ifdef _WIN32
  // The ending counts along with the pattern: "Play Relay.txt" matches "Play*" and still isn't
  // taken for a launcher.
  static constexpr const char* launcherName = "Play Relay.cmd";
#else
  static constexpr const char* launcherName = "Play Relay.sh";
#endif
  // On Windows the log is the real user's: the shell names the folder.
  std::string launcherLog() { return readFile(logPath()); }
};

// Console output as a setup writes it, through Clean and out: a redrawn
// status, CR LF line ends, colours, a window title, characters of two to four
// bytes, a 4,064-character line, a "Setup stopped:" line, a status line kept
// aside by a cursor restore and a redrawn percentage inside a hyperlink. However the
// reads cut it, the lines, the progress and the reason are those of the whole.
TEST_F(Finish, OutputReadCutAnywhere) {
  // What the cleaner makes of it: moving the cursor right by 3 gives three spaces, a jump to
  // another row starts a new line, and colours, title and link address vanish. The literals "\x1b"
  // "7" and "\x1b" "8" are split because a hex escape takes in every hex digit that follows it.
  const std::string sample = std::string("\x1b]0;setup\x07\x1b[?25l[1/4] Checking the tools\r\n") +
                             "\x1b[1;32mok\x1b[0m caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\x1b[3Cright\r\n" +
                             "\r[2/4] Compiling a.c\x1b[K\r[3/4] Compiling b.c\x1b[K\r\x1b[K\r\n" +
                             "50%\r75%\r100%\r\n\tcol\x1b[12;1Hrow\r\n" + std::string(4064, 'x') + "\r\n" +
                             "Setup stopped: missing tools\r\n[4/4] Done\r\n" +
                             "\x1b(B\x1b" "7\x1b[50;0fProgress: [ 40%]\x1b" "8\x1b]8;;https://x.org\x1b\\ 80%\x1b]8;;\x1b\\\r";
  struct seen {
    std::vector<std::string> lines;
    std::int64_t step, steps;
    std::string stepText, reason;
    double percent;
    bool operator==(const seen&) const = default;
  };
  // Each run gets a new App and a new Cleaner, so nothing is left over from the run before. End
  // comes after the last read and its text goes through out too. Exit code 5 makes finish look for
  // a reason in the lines.
  auto feed = [&](const std::vector<std::string_view>& reads) {
    a = outApp();
    a->scr = scrWork;
    term::Cleaner clean;
    for (std::string_view r : reads) a->out(clean.Clean(r), nullptr);
    a->out(clean.End(), nullptr);
    a->finish(5, nullptr);
    return seen{linesOf(*a), a->step, a->steps, a->stepText, a->reason, a->percent};
  };
  const seen whole = feed({sample});
  const std::vector<std::string> want = {"[1/4] Checking the tools",
                                         "ok caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80   right",
                                         "",
                                         "100%",
                                         "    col",
                                         "row",
                                         std::string(4064, 'x'),
                                         "Setup stopped: missing tools",
                                         "[4/4] Done",
                                         "Progress: [ 40%]",
                                         ""};
  // The uncut run is checked against written results first; the cuts below only compare with it
  // and would not notice a mistake shared by both.
  EXPECT_EQ(whole.lines, want);
  EXPECT_EQ(whole.reason, "Missing tools");
  EXPECT_EQ(whole.step, 4);
  EXPECT_EQ(whole.percent, 80);
  std::string_view all = sample;
  // Going up to and including the size also tries an empty first read and an empty second one.
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    ASSERT_EQ(feed({all.substr(0, cut), all.substr(cut)}), whole) << "cut at " << cut;
  }
  std::mt19937 rng(21);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string_view> reads;
    for (std::size_t i = 0; i < all.size();) {
      // About a third of the reads are 1 to 4 bytes long, to end inside escape sequences and
      // characters; the rest reach up to 600 and take in whole lines.
      std::size_t n = rng() % 3 == 0 ? 1 + rng() % 4 : 1 + rng() % 600;
      reads.push_back(all.substr(i, n));
      i += n;
    }
    ASSERT_EQ(feed(reads), whole) << "round " << round;
  }
}

TEST_F(Finish, Reason) {
  struct Case {
    std::vector<std::string> output;
    std::string reason;  // set before finish
    std::int64_t code;
    std::string want;
  };
  // The last "Setup stopped:" line counts, even when it is bare: the earlier reason is then given
  // up for the exit code. Within a line the first marker counts and a later one is part of the
  // text. Blanks are trimmed and the first letter is capitalised, Cyrillic and accented ones
  // included. A reason set before finish wins over the output.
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
      // Unicode white space is white space: a no-break and an ideographic space.
      {{"Setup stopped:\u00a0\u3000missing tools\u2003\u00a0"}, "", 1, "Missing tools"},
  };
  for (const Case& c : cases) {
    // The lines are set directly, without out, and end with the empty entry that out leaves after
    // a line feed.
    a->lines = {};
    for (const auto& l : c.output) a->lines.push_back(l);
    a->lines.push_back("");
    a->reason = c.reason;
    a->finish(c.code, nullptr);
    EXPECT_EQ(a->reason, c.want) << ::testing::PrintToString(c.output);
  }
}

// A setup that ends with 0 but leaves nothing to play says so, with the
// pattern it was to match; a stated reason or another end keeps its own.
TEST_F(Finish, SuccessWithoutALauncher) {
  const std::string none = "The setup ended without making a launcher: nothing in the build folder matches Play*.";
  struct Case {
    std::string file;  // in the build folder; empty for none
    std::string output;
    std::int64_t code;
    std::string want;
  };
  // The first rows fail for different causes: an empty folder, a fitting name with the wrong
  // ending, and a fitting ending with the wrong name.
  const Case cases[] = {
      {"", "done", 0, none},
      {"Play Relay.txt", "done", 0, none},
      {"Relay.sh", "done", 0, none},
      {launcherName, "done", 0, ""},
      {"", "Setup stopped: no game data", 0, "No game data"},
      {"", "done", 3, "The setup ended with exit code 3."},
  };
  for (const Case& c : cases) {
    // Clears away the launcher from SetUp and the file of the row before, so that c.file alone
    // decides.
    std::filesystem::remove_all(dir / "root");
    std::filesystem::create_directories(dir / "root/skyward-relay");
    if (!c.file.empty()) testing::writeFile(dir / ("root/skyward-relay/" + c.file), "");
    a->lines = {c.output, ""};
    a->reason.clear();
    a->finish(c.code, nullptr);
    EXPECT_EQ(a->reason, c.want) << c.file << " " << c.output;
  }
  EXPECT_NE(launcherLog().find(" setup exit 0: " + none + "\n"), std::string::npos) << launcherLog();
}

// A setup that says nothing of why it stopped: the reason goes on with the
// first line that reads like a real tool's error.
TEST_F(Finish, ReasonNamesTheFirstError) {
  const std::string exit1 = "The setup ended with exit code 1.";
  // One line for each shape of error: compilers, linkers, MSBuild, git, pip, Node, CMake, Meson
  // and the shell. The part before "error" may be a file with a position, a tool's name or
  // nothing.
  const char* errors[] = {
      "src/main.c:12:5: error: 'count' undeclared (first use in this function)",
      "src/main.c:1:10: fatal error: SDL.h: No such file or directory",
      "main.cpp:3:10: error: no member named 'foo' in namespace 'std'",
      "C:\\src\\relay\\main.cpp(12): error C2065: 'x': undeclared identifier",
      "C:\\src\\relay\\main.cpp(12,5): error C2065: 'x': undeclared identifier",
      "LINK : fatal error LNK1181: cannot open input file 'SDL2.lib'",
      "C:\\src\\relay.vcxproj : error MSB3073: The command exited with code 1.",
      "fatal: repository 'https://example.com/relay.git/' not found",
      "error: externally-managed-environment",
      "Error: Cannot find module 'typescript'",
      "error[E0425]: cannot find value `x` in this scope",
      "collect2: error: ld returned 1 exit status",
      "ld.lld: error: undefined symbol: main",
      "cc1: fatal error: src/x.c: No such file or directory",
      "CMake Error at CMakeLists.txt:12 (find_package):",
      "meson.build:3:0: ERROR: Dependency \"zlib-none\" not found, tried pkgconfig",
      "ERROR: Could not find a version that satisfies the requirement relay",
      "setup.sh: 3: relaytool: not found",
      "setup.sh: line 3: relaytool: command not found",
  };
  // These hold words such as "error", "fatal" or "not found" in counts, file names, options or
  // plain remarks. The Python exception at the end is here because no traceback comes before it.
  const char* harmless[] = {
      "src/main.c:7:9: warning: unused variable 'y' [-Wunused-variable]",
      "    0 Warning(s)",
      "    0 Error(s)",
      "0 errors",
      "1 error generated.",
      "-- Looking for error.h - found",
      "[3/10] Building C object CMakeFiles/relay.dir/src/error.c.o",
      "cc -Werror -c src/errors/error.c -o error.o",
      "Installing: /usr/lib/liberror.so.1",
      "/home/me/build/error: 3 files",
      "warning: error() is deprecated",
      "note: error handling is on",
      "Build FAILED? no: 12 steps fatal-free",
      "Run-time dependency zlib found: NO (tried pkgconfig)",
      "Checking for ERRORS_H - not found",
      "Library m found: YES",
      "FileNotFoundError: [Errno 2] No such file or directory: 'x'",
  };
  auto reasonAfter = [&](std::vector<std::string> output, std::int64_t code) {
    a->lines = {};
    for (auto& l : output) a->lines.push_back(std::move(l));
    a->lines.push_back("");
    // finish keeps a reason it finds already set, so the one from the call before has to go.
    a->reason.clear();
    a->finish(code, nullptr);
    return a->reason;
  };
  for (const char* e : errors) {
    // The blanks around the error check that it is trimmed, and the second error after it that the
    // first one wins.
    EXPECT_EQ(reasonAfter({"[1/3] Building", std::string("  ") + e + "  ", "later: error: second"}, 1),
              exit1 + " First error: " + e);
  }
  for (const char* h : harmless) EXPECT_EQ(reasonAfter({h}, 1), exit1) << h;
  // Never for a stated reason or a success; shortened to 200 characters.
  EXPECT_EQ(reasonAfter({"a.c:1:1: error: x", "Setup stopped: no compiler"}, 1), "No compiler");
  EXPECT_EQ(reasonAfter({"a.c:1:1: error: x"}, 0), "");
  // The command line the build shows before the setup's output is not output.
  EXPECT_EQ(reasonAfter({"> sh -c 'echo a.c:1:1: error: x'", "a.c:1:1: error: x"}, 1),
            exit1 + " First error: a.c:1:1: error: x");
  EXPECT_EQ(reasonAfter({"> sh -c 'echo a.c:1:1: error: x'"}, 1), exit1);
  // Ninja's "FAILED:" names the command; the compiler's error below it is the
  // error. A Python traceback is named by its exception, its last line.
  const std::string traceback = "Traceback (most recent call last):";
  struct Named {
    std::vector<std::string> output;
    std::string want;
  };
  // A "FAILED:" line is named only when no real error is found, whether that stands before or
  // after it. Source lines quoted in a traceback are skipped, and with two chained tracebacks the
  // last exception is named, BuildException and not KeyError. KeyboardInterrupt is not taken as an
  // error, so the search goes on below it.
  const Named named[] = {
      {{"[1/2] Building C object bad.c.o", "FAILED: CMakeFiles/bar.dir/bad.c.o",
        "cc -c bad.c", "bad.c:4:20: error: expected ';' before '}' token", "ninja: build stopped: subcommand failed."},
       "bad.c:4:20: error: expected ';' before '}' token"},
      {{"FAILED: a.o", "FAILED: b.o", "ninja: build stopped"}, "FAILED: a.o"},
      {{"a.c:1:1: error: first", "FAILED: a.o"}, "a.c:1:1: error: first"},
      {{traceback, "  File \"/b/setup.py\", line 3, in <module>", "    open('x')  # error: not here",
        "FileNotFoundError: [Errno 2] No such file or directory: 'x'", "later: error: second"},
       "FileNotFoundError: [Errno 2] No such file or directory: 'x'"},
      {{traceback, "  File \"s.py\", line 1, in <module>", "KeyError: 'a'", "",
        "During handling of the above exception, another exception occurred:", "", traceback,
        "  File \"s.py\", line 3, in <module>", "relay.errors.BuildException: no compiler"},
       "relay.errors.BuildException: no compiler"},
      {{traceback, "  File \"s.py\", line 1, in <module>", "AssertionError"}, "AssertionError"},
      {{traceback, "  File \"s.py\", line 1", "KeyboardInterrupt", "x.c:1: error: after"}, "x.c:1: error: after"},
  };
  for (const Named& n : named) EXPECT_EQ(reasonAfter(n.output, 1), exit1 + " First error: " + n.want) << n.want;
  // 16 characters of prefix, 200 letters and one accented letter make 217. The cut keeps 199 and
  // adds the ellipsis, 200 in all; those 199 are ASCII, so substr can count bytes.
  const std::string longError = "a.c:1:1: error: " + std::string(100, 'x') + std::string(100, 'y') + "\xC3\xA9";
  EXPECT_EQ(reasonAfter({longError}, 2), "The setup ended with exit code 2. First error: " + longError.substr(0, 199) +
                                             "\u2026");
}

TEST_F(Finish, LogClosingLineAndRecord) {
  std::string p = dir / "skyward-relay-20250131-174502.log";
  std::FILE* log = std::fopen(p.c_str(), "w+b");
  ASSERT_NE(log, nullptr);
  a->logPath = p;
  a->pid = 42;
  // The start is put 272.9 seconds back. The fraction is dropped, not rounded, which gives 4m32s.
  a->start = std::chrono::steady_clock::now() - std::chrono::milliseconds(4 * 60000 + 32900);
  a->finish(0, log);
  // The file is read right after finish, without an fclose here, so the closing line has to have
  // left the stream's buffer by then.
  EXPECT_EQ(readFile(p), "\n== exit code 0 after 4m32s\n");
  EXPECT_EQ(a->pid, 0);
  // The two blanks after the colon surround an empty reason: the exit code is 0 and SetUp left a
  // launcher in the build folder.
  EXPECT_NE(launcherLog().find(" setup exit 0:  (its output: " + p + ")\n"), std::string::npos) << launcherLog();

  a->lines = {"Setup stopped: no disk", ""};
  a->reason.clear();
  // Without a log the record ends at the reason and names no output file.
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
  // Success needs both exit code 0 and a launcher. A user who has left the work screen stays where
  // they are, and that build is not recorded as built even when it ended with 0.
  const Case cases[] = {
      {true, scrWork, 0, scrDone, true},    {false, scrWork, 0, scrFail, false},
      {true, scrWork, 1, scrFail, false},   {true, scrWork, -1, scrFail, false},
      {true, scrStart, 0, scrStart, false},  // stopped: -2 whatever the code
      {true, scrChoose, 1, scrChoose, false},
  };
  for (const Case& c : cases) {
    // The launcher made by SetUp or by the row before and the saved state go first; otherwise a
    // row without a launcher would find one, and the check for the state file would see an old
    // one.
    std::filesystem::remove_all(dir / "root");
    std::filesystem::remove(a->stPath);
    if (c.launcher) {
      std::filesystem::create_directories(dir / "root/skyward-relay");
#ifdef _WIN32
      testing::writeFile(dir / "root/skyward-relay/Play Relay.cmd", "");
#else
      testing::writeFile(dir / "root/skyward-relay/Play Relay.sh", "");
#endif
    }
    a->st.Built.clear();
    a->scr = c.at;
    a->later.clear();
    a->finish(c.code, nullptr);
    // finish itself only queues the change of screen. The test runs the queued call by hand, and
    // exactly one must be there.
    ASSERT_EQ(a->later.size(), 1u);
    a->later[0]();
    EXPECT_EQ(a->scr, c.want) << c.code << " " << c.at;
    // A finished build stores the commit the program was made from and saves the state; in the
    // other rows Built stays empty and no state file appears.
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
  // Fractions are cut off, so 999 ms is 0s. Once a bigger unit is shown, the smaller ones follow
  // even at zero: 3600 seconds are 1h0m0s. A negative time counts as none.
  const Case cases[] = {
      {milliseconds(0), "0s"},        {milliseconds(999), "0s"},          {seconds(45), "45s"},
      {seconds(60), "1m0s"},          {milliseconds(272900), "4m32s"},    {seconds(3600), "1h0m0s"},
      {seconds(3605), "1h0m5s"},      {seconds(7384), "2h3m4s"},          {seconds(-5), "0s"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration(c.d), c.want) << c.want;
}

// A duration read back as the build log's closing record writes it, for
// every form duration() gives, and nothing from other text.
TEST(Texts, DurationReadBack) {
  using namespace std::chrono;
  for (auto d : {seconds(0), seconds(45), seconds(60), seconds(272), seconds(3605), seconds(7384)})
    EXPECT_EQ(parseDuration(duration(d)), d) << duration(d);
  // The units must go from big to small, each at most once, and end with the seconds, with nothing
  // before, between or after them; "4m" is refused although its meaning is plain.
  for (const char* bad : {"", "s", "4m", "4m32", "32s4m", "4x32s", "4m4m4s", "1h 0m5s", "-5s", "4m32s\n"})
    EXPECT_EQ(parseDuration(bad), std::nullopt) << bad;
}

TEST(Texts, ClockLine) {
  using namespace std::chrono;
  struct Case {
    seconds el;
    std::optional<seconds> took;
    const char* want;
  };
  // Minutes are rounded to the nearest, a half upwards: 30 seconds left of a 40-second build give
  // "About 1 minute", 20 seconds "Less than a minute". Once the time equals that of the last
  // build, it already counts as longer.
  const Case cases[] = {
      {seconds(245), std::nullopt, "4m5s so far. The first build is long; you can leave it running."},
      {seconds(300), minutes(14), "5m0s so far. About 9 minutes left (the last build took 14 minutes)."},
      {seconds(0), seconds(14 * 60 + 2), "0s so far. About 14 minutes left (the last build took 14 minutes)."},
      {seconds(13 * 60), minutes(14), "13m0s so far. About 1 minute left (the last build took 14 minutes)."},
      {seconds(13 * 60 + 40), minutes(14), "13m40s so far. Less than a minute left (the last build took 14 minutes)."},
      {minutes(14), minutes(14), "14m0s so far. Taking longer than the last build (14 minutes)."},
      {minutes(20), minutes(14), "20m0s so far. Taking longer than the last build (14 minutes)."},
      {seconds(10), seconds(40), "10s so far. About 1 minute left (the last build took 1 minute)."},
      {seconds(10), seconds(20), "10s so far. Less than a minute left (the last build took less than a minute)."},
  };
  for (const Case& c : cases) EXPECT_EQ(clockLine(c.el, c.took), c.want);
}

TEST(Texts, LastBuildTook) {
  scratchDir dir;
  const std::string logs = dir / "logs";
  EXPECT_EQ(lastTook(logs, "relay"), std::nullopt);  // no folder
  struct Log {
    const char* name;
    const char* text;
  };
  // The newest usable log wins, not the longest or shortest build. The "-2" file is the later of
  // its second although plain text order would put it first, as "-" sorts before ".". The name
  // must be followed directly by a time stamp, so "relay" doesn't pick up the logs of
  // "relay-extra".
  const Log files[] = {
      {"relay-20250101-100000.log", "head\n\n== exit code 0 after 20m0s\n"},
      {"relay-20250102-100000.log", "head\n\n== exit code 0 after 14m2s\n"},
      {"relay-20250102-100000-2.log", "head\n\n== exit code 0 after 3m0s\n"},  // same second, later
      {"relay-20250103-100000.log", "head\n\n== exit code 1 after 2m0s\n"},       // failed
      {"relay-20250104-100000.log", "head\n\n== exit code -2 after 2m0s\n"},      // stopped
      {"relay-20250105-100000.log", "head\nstill running\n"},                     // no closing record
      {"relay-20250106-100000.log", "head\n\n== exit code 0 after soon\n"},       // not a duration
      {"relay-extra-20250107-100000.log", "\n== exit code 0 after 1m0s\n"},       // another kestro
      {"relay-latest.log", "\n== exit code 0 after 1m1s\n"},
  };
  for (const Log& f : files) dir.file(std::string("logs/") + f.name, f.text);
  EXPECT_EQ(lastTook(logs, "relay"), std::chrono::seconds(180));
  std::filesystem::remove(dir.root / "logs/relay-20250102-100000-2.log");
  // With the 3-minute log gone the other one of that second is next, 14m2s or 842 seconds, ahead
  // of the 20 minutes from the day before.
  EXPECT_EQ(lastTook(logs, "relay"), std::chrono::seconds(14 * 60 + 2));
  EXPECT_EQ(lastTook(logs, "relay-extra"), std::chrono::seconds(60));
}

TEST(Texts, LogNameAndHeader) {
  Env env;
  // The name holds local time, so the zone is fixed first, and tzset makes the C library read it.
  env.set("TZ", "UTC");
  tzset();
  EXPECT_EQ(logName("skyward-relay", 1738345502), "skyward-relay-20250131-174502.log");
  // Number 1 adds nothing to the name; the suffix starts with the second log of the same second.
  EXPECT_EQ(logName("skyward-relay", 1738345502, 1), "skyward-relay-20250131-174502.log");
  EXPECT_EQ(logName("skyward-relay", 1738345502, 12), "skyward-relay-20250131-174502-12.log");
  EXPECT_EQ(logHeader("o/n", "abc", "/g x", "/r/n"),
            "kestro installer: o/n at abc, " + std::string(osName) + "/amd64\ngame: /g x\nbuilding in: /r/n\n");
}

TEST(Texts, LogsOfOneSecond) {
  scratchDir dir;
  const std::time_t t = 1738345502;
  std::string first, second, third;
  std::FILE* a = createLog(dir.str(), "relay", t, first);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(first, dir / logName("relay", t));
  // Written before the other two logs are opened and read back at the end: it would be gone if one
  // of them had reused the file.
  std::fputs("first build", a);
  std::FILE* b = createLog(dir.str(), "relay", t, second);
  ASSERT_NE(b, nullptr);
  // The last four characters, ".log", are cut off so that the number goes before the ending.
  EXPECT_EQ(second, dir / (logName("relay", t).substr(0, logName("relay", t).size() - 4) + "-2.log"));
  std::FILE* c = createLog(dir.str(), "relay", t, third);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(third, dir / (logName("relay", t).substr(0, logName("relay", t).size() - 4) + "-3.log"));
  // Closing comes before the reading, because the text may still sit in the stream's buffer.
  for (std::FILE* f : {a, b, c}) std::fclose(f);
  EXPECT_EQ(readFile(first), "first build");
  EXPECT_EQ(readFile(second), "");
  // A folder that can't hold a log: none, and the plain name.
  std::string none;
  EXPECT_EQ(createLog(dir / "missing", "relay", t, none), nullptr);
  EXPECT_EQ(none, join(dir / "missing", logName("relay", t)));
}

TEST(Texts, DownloadProgress) {
  // A total of -1 means the size is unknown, and only the amount so far is shown. One MB is a
  // million bytes, so 48,200,000 bytes read 48.2 MB.
  EXPECT_EQ(downloadText("Getting the kestro's source", "barorg/relay", 48'200'000, -1, 9'600'000),
            "Getting the kestro's source: barorg/relay, 48.2 MB at 9.6 MB/s");
  EXPECT_EQ(downloadText("Getting", "o/n", 0, -1, 0), "Getting: o/n, 0.0 MB at 0.0 MB/s");
  EXPECT_EQ(downloadText("Getting", "o/n", 1'900'000, 3'100'000, 1'200'000), "Getting: o/n, 1.9 of 3.1 MB at 1.2 MB/s");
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
  // An empty command for the running system beats the default and means there is nothing to run.
  // {choices} becomes a list with commas in the manifest's order, without the unknown "zz". With
  // nothing picked the argument stays as an empty string, and a game folder with a space stays one
  // argument.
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
  // The label is the file name without its folder, with either kind of slash, and without its last
  // ending: "Game.tar.gz" keeps ".tar". Then "(kestro)" goes, in lower case only, and the blanks
  // around the rest.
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

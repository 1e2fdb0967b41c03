#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/clean_reference.h"
#include "term/term.h"

namespace kestro::term {
namespace {

struct Case {
  const char* what;
  std::string in;
  std::string want;
};

TEST(Clean, TurnsConsoleOutputIntoText) {
  const Case cases[] = {
      {"counted forward move", "a\x1b[3Cb", "a   b"},
      {"forward move without count", "a\x1b[Cb", "a b"},
      {"forward move of 0", "a\x1b[0Cb", "ab"},
      {"forward move with leading zeros", "a\x1b[007Cb", "a       b"},
      {"forward move capped at the width", "a\x1b[99999999999999999999Cb", "a" + std::string(250, ' ') + "b"},
      {"move to column 1", "x\x1b[12;1Hy", "x\ny"},
      {"move to another column", "x\x1b[12;5Hy", "xy"},
      {"move to column 1 needs a row", "x\x1b[;1Hy", "xy"},
      {"cursor hidden", "a\x1b[?25lb", "ab"},
      {"screen cleared", "a\x1b[2Jb", "ab"},
      {"attributes reset", "a\x1b[mb", "ab"},
      {"colour", "a\x1b[1;32mb", "ab"},
      {"window title", "a\x1b]0;title\x07" "b", "ab"},
      {"keypad modes", "a\x1b=b\x1b>c", "abc"},
      {"title ended by a string terminator", "a\x1b]0;title\x1b\\b", "ab"},
      {"string sequence ends at its first end", "a\x1b]0;t\x1b\\b\x07" "c", "ab\x07" "c"},
      {"string sequence ends at a bell before a terminator", "a\x1b]0;t\x07" "b\x1b\\c", "ab\\c"},
      {"hyperlink", "\x1b]8;id=1;https://x.org/a\x1b\\link\x1b]8;;\x1b\\ done", "link done"},
      {"device control string", "a\x1bPq#0;2;0\x1b\\b", "ab"},
      {"application program command", "a\x1b_cmd\x07" "b", "ab"},
      {"privacy message", "a\x1b^pm\x1b\\b", "ab"},
      {"start of string", "a\x1bXsos\x1b\\b", "ab"},
      {"string sequence without an end loses only its escape", "a\x1b]0;title", "a]0;title"},
      {"character sets", "a\x1b(Bb\x1b)0c\x1b*Ad\x1b+%e", "abcde"},
      {"character set choice needs its character", "a\x1b( b", "a( b"},
      {"two-byte escapes", "a\x1b" "7b\x1b" "cc\x1b" "Dd\x1b" "Ee\x1bMf", "abcdef"},
      {"cursor restore ends the line", "row\n\x1b" "7\x1b[50;0f\x1b[42mProgress: [ 40%]\x1b[49m\x1b" "8[2/2] Done\n",
       "row\nProgress: [ 40%]\n[2/2] Done\n"},
      {"cursor restore in brackets ends the line", "a\x1b[sb\x1b[uc", "ab\nc"},
      {"leaving the alternate screen ends the line", "\x1b[?1049hscreen\x1b[?1049lafter", "screen\nafter"},
      {"older alternate screens", "a\x1b[?47lb\x1b[?1047lc\x1b[?1048ld", "a\nb\ncd"},
      {"a count on a restore is no restore", "a\x1b[5ub", "ab"},
      {"CR LF", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"bare CR stays", "10%\r20%\r", "10%\r20%\r"},
      {"CR CR LF", "a\r\r\nb", "a\r\nb"},
      {"other controls stay", "a\tb\x07" "c\x01", "a\tb\x07" "c\x01"},
      {"lone escapes go", "a\x1b" "b\x1b", "ab"},
      {"an escape that starts nothing known goes alone", "a\x1b%Gb\x1b[1\x07" "c", "a%Gb[1\x07" "c"},
      {"UTF-8 untouched", "caf\xc3\xa9 \x1b[1m\xe2\x9c\x93\x1b[0m", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"forward move inside a title goes with it", "\x1b]2;a\x1b[5Cb\x07z", "z"},
      {"empty move joins a sequence for a later pass", "\x1b[1\x1b[0C2;1Hz", "\nz"},
      {"removal joins CR and LF", "a\r\x1b[K\nb", "a\nb"},
      {"removal does not rescan what it joined", "\x1b[\x1b=m", "[m"},
      {"empty move joins a terminator inside a title", "\x1b]a\x1b\x1b[0C\\b\x07", "b\x07"},
      {"empty move joins a restore", "a\x1b\x1b[0C8b", "a\nb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Clean(c.in), c.want) << c.what;
    EXPECT_EQ(cleanWithRE2(c.in), c.want) << c.what << " (reference)";
  }
}

// Clean keeps no state: a sequence cut between two calls is not recognised,
// and only its escape goes.
TEST(Clean, SequenceSplitBetweenChunksStaysInBoth) {
  EXPECT_EQ(Clean("a\x1b[1;32mb"), "ab");
  EXPECT_EQ(Clean("a\x1b[1;3") + Clean("2mb"), "a[1;32mb");
  EXPECT_EQ(Clean("x\x1b]0;ti") + Clean("tle\x07y"), "x]0;title\x07y");
  EXPECT_EQ(Clean("p\x1b[1") + Clean("2;1Hq"), "p[12;1Hq");
  EXPECT_EQ(Clean("line\r") + Clean("\nnext"), "line\r\nnext");
}

// Random text made of the bytes the patterns care about, so that nearly every
// way of nesting, cutting and joining sequences comes up; once without the
// digit 0, whose forward moves of 0 make Clean take its slower road.
TEST(Clean, EqualsTheRegexForm) {
  const std::string common = {'\x1b', '\x1b', '\x1b', '[',  '[', ']', '1', '1',    '2',    ';',    '?',
                              'C',    'H',    'm',    '=',  '>', '\x07', '\r', '\n', 'x', ' ', '\xff',
                              '\xc3', '\\',   '\\',   'P',  '(', '7', '8', 'u',    'l',    '4'};
  std::mt19937 rng(7);
  for (const std::string& alphabet : {common, common + '0'}) {
    for (int i = 0; i < 100000; ++i) {
      std::string s(rng() % 40, ' ');
      for (char& c : s) c = alphabet[rng() % alphabet.size()];
      ASSERT_EQ(Clean(s), cleanWithRE2(s)) << ::testing::PrintToString(s);
    }
  }
}

// Random text made of whole sequences and their pieces, so that carriage
// returns meet line feeds across removed and replaced sequences, which single
// random bytes seldom spell.
TEST(Clean, EqualsTheRegexFormOnSequences) {
  const std::string pieces[] = {"\x1b[31m", "\x1b[m", "\x1b[5;1H", "\x1b[;1H", "\x1b[3C", "\x1b[C", "\x1b[0C",
                                "\x1b]title\r\n\x07", "\x1b=", "\x1b>", "\x1b", "[", "12", ";1H", "C", "\r", "\n",
                                "\r\n", "x", "  ", "\x1b]8;;x\x1b\\", "\x1b\\", "\\", "\x1bP", "\x1b(B", "\x1b(", "\x1b" "7",
                                "\x1b" "8", "8", "\x1b[u", "u", "\x1b[?1049l", "\x1b[?1049h", "\x1b[?104", "9l", "\x1bM"};
  std::mt19937 rng(9);
  for (int i = 0; i < 100000; ++i) {
    std::string s;
    for (int k = static_cast<int>(rng() % 12); k > 0; --k) s += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(Clean(s), cleanWithRE2(s)) << ::testing::PrintToString(s);
  }
}

// What a Cleaner gives for text read in the pieces that cuts make.
std::string cleanedInPieces(std::string_view s, const std::vector<std::size_t>& cuts) {
  Cleaner c;
  std::string out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    out += c.Clean(s.substr(from, cut - from));
    from = cut;
  }
  out += c.Clean(s.substr(from));
  return out + c.End();
}

// Read in pieces cut anywhere, text comes out as Clean gives the whole: the
// pieces of sequences, carriage returns before line feeds across removed
// sequences, forward moves of 0 that join pieces for a later pass, and UTF-8
// characters cut short. Every cut into two pieces, and random pieces.
TEST(Cleaner, GivesWhatCleanGivesTheWhole) {
  const std::string pieces[] = {"\x1b[31m", "\x1b[m", "\x1b[5;1H", "\x1b[;1H", "\x1b[3C", "\x1b[C", "\x1b[0C",
                                "\x1b]title\r\n\x07", "\x1b=", "\x1b>", "\x1b", "[", "12", ";1H", "C", "m", "?",
                                "]", "\x07", "\r", "\n", "\r\n", "x", "  ", "\xC3\xA9", "\xE2\x82\xAC",
                                "\xF0\x9F\x98\x80", "\xE2", "\xF0\x9F", "\xFF", "\x1b]8;;x\x1b\\", "\x1b\\", "\\",
                                "\x1b_", "\x1b(B", "\x1b(", "B", "\x1b" "7", "\x1b" "8", "8", "\x1b[u", "u",
                                "\x1b[?1049l", "\x1b[?104", "9l", "\x1b[?47l", "\x1b" "c"};
  std::mt19937 rng(16);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (int k = static_cast<int>(rng() % 10); k > 0; --k) s += pieces[rng() % std::size(pieces)];
    const std::string whole = Clean(s);
    for (std::size_t cut = 0; cut <= s.size(); ++cut)
      ASSERT_EQ(cleanedInPieces(s, {cut}), whole) << ::testing::PrintToString(s) << " cut at " << cut;
    std::vector<std::size_t> cuts;
    for (std::size_t at = rng() % 4; at < s.size(); at += 1 + rng() % 4) cuts.push_back(at);
    ASSERT_EQ(cleanedInPieces(s, cuts), whole) << ::testing::PrintToString(s) << " in " << cuts.size() + 1;
  }
}

TEST(Cleaner, HoldsBackOnlyWhatMayChange) {
  const Case cases[] = {
      {"a carriage return", "line\r", "line"},
      {"a carriage return before removed sequences", "line\r\x1b[K\x1b[m", "line"},
      {"a carriage return before text", "50%\r7", "50%\r7"},
      {"an escape", "a\x1b", "a"},
      {"a control sequence's parameters", "a\x1b[1;3", "a"},
      {"a window title without its bell", "a\x1b]0;ti\x1b[1mtle", "a"},
      {"a finished sequence", "a\x1b[1mb", "ab"},
      {"a sequence that can't go on", "a\x1b[1\x07", "a[1\x07"},
      {"a hyperlink without its terminator", "a\x1b]8;;https://x.org\x1b", "a"},
      {"a hyperlink ended by its terminator", "a\x1b]8;;https://x.org\x1b\\b", "ab"},
      {"a character set choice without its character", "a\x1b(", "a"},
      {"what may still leave the alternate screen", "a\x1b[?104", "a"},
      {"a restore", "a\x1b" "8", "a\n"},
      {"a cut character", "caf\xC3", "caf"},
      {"a cut character of four bytes", "x\xF0\x9F\x98", "x"},
      {"a byte that starts nothing", "x\xFF", "x\xFF"},
      {"a lead byte that can't go on", "x\xE0\x80", "x\xE0\x80"},
      {"a cut character before a removed sequence", "caf\xC3\x1b[m", "caf"},
      {"a cut character before a move of 0", "caf\xC3\x1b[0C", "caf"},
      {"a move of 0 that joins a sequence", "a\x1b[1\x1b[0C", "a"},
      {"what a move of 0 still to come may join", "CC\x1b[\x1b[0", "CC"},
  };
  for (const Case& c : cases) {
    Cleaner cl;
    EXPECT_EQ(cl.Clean(c.in), c.want) << c.what;
    EXPECT_EQ(cl.Clean("") + cl.End(), Clean(c.in).substr(c.want.size())) << c.what;
  }
}

// A sequence held unfinished for 64 KiB is no sequence: the Cleaner lets it
// go as text, so output can't pile up unseen behind a title that never ends.
// Up to the limit it holds on, and the sequence's end still removes it whole.
TEST(Cleaner, ReleasesAnUnfinishedSequenceAt64KiB) {
  constexpr std::size_t limit = 64 * 1024;
  struct Case {
    std::size_t held;  // bytes of the unfinished sequence
    bool released;
  };
  for (const Case c : {Case{limit, false}, Case{limit + 1, true}}) {
    const std::string sequence = "\x1b]0;" + std::string(c.held - 4, 'x');
    Cleaner cl;
    std::string out = cl.Clean("a");
    for (std::size_t at = 0; at < sequence.size(); at += 4096) out += cl.Clean(std::string_view(sequence).substr(at, 4096));
    out += cl.Clean("\x07" "b");
    out += cl.End();
    EXPECT_EQ(out, c.released ? "a]0;" + std::string(c.held - 4, 'x') + "\x07" "b" : "ab") << c.held;
  }
}

TEST(Clean, HugeCountsStaySmall) {
  std::string s;
  for (int i = 0; i < 1000; ++i) s += "\x1b[4294967296999C";
  EXPECT_EQ(Clean(s).size(), 250u * 1000);
}

} // namespace
} // namespace kestro::term

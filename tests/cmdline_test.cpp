/*
 * Checks the single command line that quoteArgs makes of a program and its argument list. Table
 * rows are compared as whole lines, so quoting, spacing and added switches all count. Ordinary
 * programs get backslash escapes, while cmd and batch files also need cmd's special characters
 * kept as text. The result holds either a line or an error, so refusals are checked apart from the
 * lines that succeed.
 */
#include "term/cmdline.h"

#include <gtest/gtest.h>

namespace kestro::term {
namespace {

struct Case {
  const char* what;
  std::string program;
  std::vector<std::string> args;
  // The whole expected line; the refusal test leaves it empty and doesn't read it.
  std::string want;
};

TEST(QuoteArgs, FollowsTheWindowsRules) {
  // Backslashes are doubled only where a double quote follows, be it an inner one or the closing
  // one: the two in a\\"b become four, plus one that escapes the quote. For cmd each percent sign
  // becomes %KESTRO_PERCENT%, so 100% sure turns into "100%KESTRO_PERCENT% sure", quoted for its
  // space.
  const Case cases[] = {
      {"plain", R"(C:\bin\tool.exe)", {"a", "b"}, R"(C:\bin\tool.exe a b)"},
      {"program with a space", R"(C:\Program Files\t.exe)", {}, R"("C:\Program Files\t.exe")"},
      {"program with a control character", "C:\\a\tb.exe", {}, "\"C:\\a\tb.exe\""},
      {"program backslashes left alone", R"(C:\x\t.exe)", {R"(C:\dir\)"}, R"(C:\x\t.exe C:\dir\)"},
      {"empty argument", "t", {""}, R"(t "")"},
      {"space and tab", "t", {"a b", "c\td"}, "t \"a b\" \"c\td\""},
      {"inner quote", "t", {R"(say "hi")"}, R"(t "say \"hi\"")"},
      {"inner quote without space", "t", {R"(a"b)"}, R"(t a\"b)"},
      {"backslashes before a quote", "t", {R"(a\\"b)"}, R"(t a\\\\\"b)"},
      {"trailing backslash in quotes", "t", {R"(C:\My Dir\)"}, R"(t "C:\My Dir\\")"},
      {"backslashes elsewhere kept", "t", {R"(a\\b c)"}, R"(t "a\\b c")"},
      {"specials for other programs", "setup.exe", {"R&D", "a|b"}, R"(setup.exe R&D a|b)"},
      {"specials for cmd", "cmd", {"/c", "Setup.cmd", "-GameDir", R"(C:\R&D)"},
       R"(cmd /d /c Setup.cmd -GameDir "C:\R&D")"},
      {"every special for cmd", R"(C:\Windows\System32\CMD.EXE)", {"a|b", "<", ">", "^", "(x)", "ok"},
       R"q(C:\Windows\System32\CMD.EXE /d "a|b" "<" ">" "^" "(x)" ok)q"},
      {"start with an empty title", "cmd.exe", {"/c", "start", "", R"(C:\a b\game.exe)"},
       R"(cmd.exe /d /c start "" "C:\a b\game.exe")"},
      {"a name only ending in cmd is not cmd", "mycmd.exe", {"R&D"}, "mycmd.exe R&D"},
      {"a batch file goes through cmd", R"(C:\kestro\Setup.cmd)", {"-GameDir", R"(C:\R&D)", "plain"},
       R"(C:\kestro\Setup.cmd -GameDir "C:\R&D" plain)"},
      {"so does a .bat of any case", R"(C:\k\RUN.Bat)", {"a|b", "(x)"}, R"q(C:\k\RUN.Bat "a|b" "(x)")q"},
      {"a batch file's own path", R"(C:\R&D\setup.bat)", {"x"}, R"("C:\R&D\setup.bat" x)"},
      {"specials in another program's path", R"(C:\R&D\setup.exe)", {}, R"(C:\R&D\setup.exe)"},
      {"only the last extension counts", R"(C:\k\x.cmd.exe)", {"R&D"}, R"(C:\k\x.cmd.exe R&D)"},
      {"cmd's separators for cmd", "cmd", {"/c", "s.cmd", R"(D:\Foo,Bar)", "a;b", "k=v", "v\vf\f"},
       "cmd /d /c s.cmd \"D:\\Foo,Bar\" \"a;b\" \"k=v\" \"v\vf\f\""},
      {"cmd's separators for other programs", "t.exe", {"a,b;c=d"}, "t.exe a,b;c=d"},
      {"a percent for cmd is the variable holding one", "cmd", {"/c", "s.cmd", "%PATH%", "100% sure"},
       "cmd /d /c s.cmd %KESTRO_PERCENT%PATH%KESTRO_PERCENT% \"100%KESTRO_PERCENT% sure\""},
      {"so in a batch file's own path", R"(C:\100%\s.bat)", {}, R"(C:\100%KESTRO_PERCENT%\s.bat)"},
      {"a percent for other programs", "t.exe", {"%PATH%"}, "t.exe %PATH%"},
  };
  // An unexpected refusal shows up as the word "refused", which no row wants, so it fails the
  // comparison instead of reading a missing value.
  for (const Case& c : cases) EXPECT_EQ(quoteArgs(c.program, c.args).value_or("refused"), c.want) << c.what;
}

// cmd's own switch that skips the user's AutoRun command comes first, once.
TEST(QuoteArgs, CmdSkipsAutoRun) {
  // The switch is recognised in either case: /D given by the caller stays as written and no second
  // one is added.
  const Case cases[] = {
      {"cmd /c", "cmd", {"/c", "x.cmd"}, "cmd /d /c x.cmd"},
      {"/d given already", "cmd.exe", {"/D", "/c", "x.cmd"}, "cmd.exe /D /c x.cmd"},
      {"cmd with no arguments", R"(C:\Windows\system32\cmd.exe)", {}, R"(C:\Windows\system32\cmd.exe /d)"},
      {"a batch file is no cmd", "x.cmd", {"/c"}, "x.cmd /c"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteArgs(c.program, c.args).value_or("refused"), c.want) << c.what;
}

// A double quote inside an argument has no escape that cmd reads: refused,
// naming the argument. Other programs take it escaped.
TEST(QuoteArgs, DoubleQuoteForCmdRefused) {
  // The argument with the double quote must come last in its row, since the expected message is
  // built from args.back().
  const Case cases[] = {
      {"cmd", "cmd", {"/c", "s.cmd", R"(C:\a "b")"}, ""},
      {"a batch file", R"(C:\k\Setup.bat)", {R"(say "hi")"}, ""},
  };
  for (const Case& c : cases) {
    auto line = quoteArgs(c.program, c.args);
    // Stops here if a line came back, because error() may only be read on a refusal; *line is
    // evaluated only when this check fails, when there is a line to print.
    ASSERT_FALSE(line.has_value()) << c.what << ": " << *line;
    EXPECT_EQ(line.error().text(), "cmd can't be given an argument holding a double quote: " + c.args.back()) << c.what;
  }
  EXPECT_EQ(quoteArgs("t.exe", {R"(a"b)"}).value_or("refused"), R"(t.exe a\"b)");
}

} // namespace
} // namespace kestro::term

// The outside programs' commands for both systems, as data.
#include "commands.h"

#include "os/paths.h"
#include "term/cmdline.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

struct Case {
  const char* what;
  // Built by the command function while the table is filled in, so the loop only compares fields.
  term::Cmd got;
  std::string name;
  std::vector<std::string> args;
  // Empty where the command sets no working folder, as for open and pick.
  std::string dir;
  std::vector<std::string> env;
};

TEST(Commands, Table) {
  // The flag picks the variant whatever system the test runs on: Windows or not for playCommand,
  // zenity or kdialog for pickCommand. At a drive root the folder keeps its backslash, since D:
  // alone means the current folder on that drive.
  const Case cases[] = {
      {"play, Windows: start gets only the file name, in its folder",
       playCommand("C:\\Games\\My Game\\Play Now.cmd", true), "cmd", {"/c", "start", "", "Play Now.cmd"},
       "C:\\Games\\My Game", {}},
      {"play, Windows, at a drive root", playCommand("D:\\Play.bat", true), "cmd", {"/c", "start", "", "Play.bat"},
       "D:\\", {}},
      {"play elsewhere", playCommand("/home/u/kestro/game/Play.sh", false), "/bin/sh",
       {"/home/u/kestro/game/Play.sh"}, "/home/u/kestro/game", {}},
      {"open", openCommand("/home/u/kestro"), "xdg-open", {"/home/u/kestro"}, "", {}},
      {"pick with zenity", pickCommand("Where \"to\" build", true), "zenity",
       {"--file-selection", "--directory", "--title=Where \"to\" build"}, "", {}},
      {"pick with kdialog", pickCommand("Where to build it", false), "kdialog",
       {"--getexistingdirectory", home(), "--title", "Where to build it"}, "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.name, c.name) << c.what;
    // The sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(c.got.args.size(), c.args.size()) << c.what;
    for (std::size_t i = 0; i < c.args.size(); i++) EXPECT_EQ(c.got.args[i], c.args[i]) << c.what << " #" << i;
    EXPECT_EQ(c.got.dir, c.dir) << c.what;
    EXPECT_EQ(c.got.env, c.env) << c.what;
  }
}

// What cmd finally reads on Windows: the file name reaches "start" as one
// argument, and a name with cmd's special characters stays text.
TEST(Commands, WindowsCommandLines) {
  // The empty argument stands as start's window title; without it, start would take a quoted file
  // name for the title. The folder R&D is absent from the line because only the file name is
  // passed.
  const std::pair<term::Cmd, const char*> cases[] = {
      {playCommand("C:\\Games\\Play Now.cmd", true), R"(cmd /d /c start "" "Play Now.cmd")"},
      {playCommand("C:\\R&D\\Play&Go.cmd", true), R"(cmd /d /c start "" "Play&Go.cmd")"},
      {playCommand("C:\\Games\\Play.bat", true), R"(cmd /d /c start "" Play.bat)"},
      {playCommand("C:\\Games\\Play;Now.cmd", true), R"(cmd /d /c start "" "Play;Now.cmd")"},
  };
  // The /d in the wanted lines comes from quoteArgs; playCommand's own arguments start at /c.
  for (const auto& [cmd, want] : cases) EXPECT_EQ(term::quoteArgs(cmd.name, cmd.args).value_or("refused"), want);
}

} // namespace
} // namespace kestro

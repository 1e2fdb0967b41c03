// The outside programs' commands for both systems, as data.
#include "commands.h"

#include "term/cmdline.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

struct Case {
  const char* what;
  term::Cmd got;
  std::string name;
  std::vector<std::string> args;
  std::string dir;
  std::vector<std::string> env;
};

TEST(Commands, Table) {
  const Case cases[] = {
      {"play, Windows: start gets only the file name, in its folder",
       playCommand("C:\\Games\\My Game\\Play Now.cmd", true), "cmd", {"/c", "start", "", "Play Now.cmd"},
       "C:\\Games\\My Game", {}},
      {"play, Windows, at a drive root", playCommand("D:\\Play.bat", true), "cmd", {"/c", "start", "", "Play.bat"},
       "D:\\", {}},
      {"play elsewhere", playCommand("/home/u/kestro/game/Play.sh", false), "/bin/sh",
       {"/home/u/kestro/game/Play.sh"}, "/home/u/kestro/game", {}},
      {"open, Windows", openCommand("https://example.org/r", true), "rundll32",
       {"url.dll,FileProtocolHandler", "https://example.org/r"}, "", {}},
      {"open elsewhere", openCommand("/home/u/kestro", false), "xdg-open", {"/home/u/kestro"}, "", {}},
      {"shortcuts: the paths travel only in TARGETS", shortcutsCommand({"C:\\a b\\x.cmd", "C:\\y.lnk"}),
       "powershell", {"-NoProfile", "-Command", "<script>"}, "", {"TARGETS=C:\\a b\\x.cmd|C:\\y.lnk"}},
      {"pick, Windows: the title travels only in PICK_TITLE", pickCommand("Where to build it", true),
       "powershell", {"-NoProfile", "-STA", "-Command", "<script>"}, "", {"PICK_TITLE=Where to build it"}},
      {"pick with zenity", pickCommand("Where \"to\" build", false, true), "zenity",
       {"--file-selection", "--directory", "--title=Where \"to\" build"}, "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.name, c.name) << c.what;
    ASSERT_EQ(c.got.args.size(), c.args.size()) << c.what;
    for (std::size_t i = 0; i < c.args.size(); i++)
      if (c.args[i] != "<script>") {
        EXPECT_EQ(c.got.args[i], c.args[i]) << c.what << " #" << i;
      }
    EXPECT_EQ(c.got.dir, c.dir) << c.what;
    EXPECT_EQ(c.got.env, c.env) << c.what;
  }
}

TEST(Commands, ScriptsAreTheExactOnes) {
  // The scripts are fixed texts, compared whole.
  EXPECT_EQ(shortcutsCommand({}).args[2],
            "$d = [Environment]::GetFolderPath('Desktop'); foreach ($t in $env:TARGETS -split '[|]') { $s = "
            "(New-Object -ComObject WScript.Shell).CreateShortcut((Join-Path $d "
            "([IO.Path]::GetFileNameWithoutExtension($t) + '.lnk'))); $s.TargetPath = $t; $s.WorkingDirectory = "
            "Split-Path $t; $s.Save() }");
  EXPECT_EQ(pickCommand("t", true).args[3],
            "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; "
            "$d.Description = $env:PICK_TITLE; if ($d.ShowDialog() -eq 'OK') { $d.SelectedPath }");
  EXPECT_EQ(pickCommand("t", false, false).name, "kdialog");
}

// What cmd and rundll32 finally read on Windows: the file name reaches "start"
// as one argument, and a name with cmd's special characters stays text.
TEST(Commands, WindowsCommandLines) {
  const std::pair<term::Cmd, const char*> cases[] = {
      {playCommand("C:\\Games\\Play Now.cmd", true), R"(cmd /c start "" "Play Now.cmd")"},
      {playCommand("C:\\R&D\\Play&Go.cmd", true), R"(cmd /c start "" "Play&Go.cmd")"},
      {playCommand("C:\\Games\\Play.bat", true), R"(cmd /c start "" Play.bat)"},
      {openCommand("C:\\My Builds\\game", true), R"(rundll32 url.dll,FileProtocolHandler "C:\My Builds\game")"},
  };
  for (const auto& [cmd, want] : cases) EXPECT_EQ(term::quoteArgs(cmd.name, cmd.args), want);
}

} // namespace
} // namespace kestro

#include "commands.h"

#include "os/paths.h"

namespace kestro {

namespace {

// The folder of p and its last element; "/" and "\" both end an element on
// Windows, "/" elsewhere.
std::pair<std::string, std::string> splitPath(const std::string& p, bool onWindows) {
  std::size_t i = onWindows ? p.find_last_of("/\\") : p.find_last_of('/');
  if (i == std::string::npos) return {".", p};
  std::string dir = p.substr(0, i);
  if (dir.empty() || (onWindows && dir.size() == 2 && dir[1] == ':')) dir = p.substr(0, i + 1);
  return {dir, p.substr(i + 1)};
}

const char* shortcutsScript =
    "$d = [Environment]::GetFolderPath('Desktop'); foreach ($t in $env:TARGETS -split '[|]') { $s = "
    "(New-Object -ComObject WScript.Shell).CreateShortcut((Join-Path $d "
    "([IO.Path]::GetFileNameWithoutExtension($t) + '.lnk'))); $s.TargetPath = $t; $s.WorkingDirectory = "
    "Split-Path $t; $s.Save() }";

const char* pickScript =
    "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; "
    "$d.Description = $env:PICK_TITLE; if ($d.ShowDialog() -eq 'OK') { $d.SelectedPath }";

} // namespace

term::Cmd playCommand(const std::string& p, bool onWindows) {
  auto [dir, file] = splitPath(p, onWindows);
  term::Cmd c;
  if (onWindows) {
    // "start" takes a quoted first argument as a window title; the empty one keeps the name a name.
    c = term::Command("cmd", {"/c", "start", "", file});
  } else {
    c = term::Command("/bin/sh", {p});
  }
  c.dir = dir;
  return c;
}

term::Cmd openCommand(const std::string& path, bool onWindows) {
  if (onWindows) return term::Command("rundll32", {"url.dll,FileProtocolHandler", path});
  return term::Command("xdg-open", {path});
}

term::Cmd shortcutsCommand(const std::vector<std::string>& launchers) {
  std::string targets;
  for (const std::string& l : launchers) targets += (targets.empty() ? "" : "|") + l;
  term::Cmd c = term::Command("powershell", {"-NoProfile", "-Command", shortcutsScript});
  c.env = {"TARGETS=" + targets};
  return c;
}

term::Cmd pickCommand(const std::string& title, bool onWindows, bool haveZenity) {
  if (onWindows) {
    term::Cmd c = term::Command("powershell", {"-NoProfile", "-STA", "-Command", pickScript});
    c.env = {"PICK_TITLE=" + title};
    return c;
  }
  if (haveZenity) return term::Command("zenity", {"--file-selection", "--directory", "--title=" + title});
  // No shell runs this, so the home folder is named rather than written "~".
  return term::Command("kdialog", {"--getexistingdirectory", home(), "--title", title});
}

} // namespace kestro

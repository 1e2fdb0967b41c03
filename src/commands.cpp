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

term::Cmd openCommand(const std::string& path) { return term::Command("xdg-open", {path}); }

term::Cmd pickCommand(const std::string& title, bool haveZenity) {
  if (haveZenity) return term::Command("zenity", {"--file-selection", "--directory", "--title=" + title});
  // No shell runs this, so the home folder is named rather than written "~".
  return term::Command("kdialog", {"--getexistingdirectory", home(), "--title", title});
}

} // namespace kestro

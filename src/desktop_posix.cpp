// The desktop actions through outside programs: zenity or kdialog for the
// folder dialog, xdg-open for opening.
#include "desktop.h"
#include "shell.h"

#include "commands.h"

namespace kestro {

std::string chooseFolder(const std::string& title) {
  auto out = pickCommand(title, term::found("zenity")).output();
  return out ? *out : std::string();
}

void open(const std::string& path) {
  auto child = openCommand(path).start();
  if (child) term::reap(std::move(*child));
}

} // namespace kestro

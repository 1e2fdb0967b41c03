// The desktop actions through the desktop portal and outside programs: the
// portal's folder dialog, else zenity's or kdialog's; xdg-open for opening.
#include "desktop.h"
#include "shell.h"

#include "commands.h"
#include "portal.h"

namespace kestro {

Result<std::string> chooseFolder(const std::string& title) {
  if (auto asked = portalFolder(title)) return asked->value_or("");
  const bool zenity = term::found("zenity");
  if (!zenity && !term::found("kdialog"))
    return std::unexpected(Error::make("No folder dialog is available: install zenity or kdialog, or a desktop portal."));
  // A dialog closed without a choice ends with a status other than 0.
  auto out = pickCommand(title, zenity).output();
  return out ? *out : std::string();
}

Status openPath(const std::string& path) { return openCommand(path).run(); }

} // namespace kestro

// Finding the launchers a build left in the build folder.
#include <algorithm>
#include <span>

#include "app.h"
#include "commands.h"
#include "files.h"
#include "wildcard.h"

namespace kestro {

namespace {

// The extension of p's last element, from its final "." on, lower-cased; "/"
// and "\" both end an element.
std::string extension(const std::string& p) {
  std::size_t slash = p.find_last_of("/\\");
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  if (dot == std::string::npos) return "";
  return lower(last.substr(dot));
}

} // namespace

std::vector<std::string> App::builtLaunchers() const {
  std::vector<std::string> list;
  const std::span<const std::string_view> exts =
      windows ? std::span<const std::string_view>(windowsLaunchers) : std::span<const std::string_view>(otherLaunchers);
  for (const std::string& match : glob(repoDir(), m.Play))
    if (std::find(exts.begin(), exts.end(), extension(match)) != exts.end()) list.push_back(match);
  std::sort(list.begin(), list.end());
  return list;
}

void App::findLaunchers() { launchers = builtLaunchers(); }

} // namespace kestro

// Whether a folder holds the game, and where an installed copy may be.
#include <algorithm>
#include <iterator>

#include <re2/re2.h>

#include "files.h"
#include "os/fs.h"
#include "manifest.h"
#include "os/paths.h"
#include "os/registry.h"

namespace kestro {

// Each entry of Game.Files must hold, by any one of its "|" alternatives (hasFile). With no
// entries, any non-empty dir passes.
bool manifest::isGame(const std::string& dir) const {
  if (dir.empty()) return false;
  return std::all_of(Game.Files.begin(), Game.Files.end(), [&](const std::string& f) { return hasFile(dir, f); });
}

std::string manifest::filesText() const {
  std::string out;
  for (const std::string& f : Game.Files) {
    std::vector<std::string> seen;
    std::string words;
    for (const std::string& alt : alternatives(f)) {
      std::string key = lower(alt);
      // Names are compared as hasFile does, without ASCII case, so a repeat is dropped and the
      // first spelling is shown.
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(std::move(key));
      words += (words.empty() ? "" : " or ") + alt;
    }
    out += (out.empty() ? "" : " and ") + words;
  }
  return out;
}

// Registry values are tried before Steam, and the first folder that passes isGame wins. Both
// strings are empty when none does.
std::pair<std::string, std::string> manifest::findGame() const {
  for (const std::string& r : Game.Registry) {
    std::string dir = regValue(r);
    while (!dir.empty() && dir.back() == '\\') dir.pop_back();
    if (isGame(dir)) return {dir, "Found on this computer"};
  }
  if (!Game.Steam.empty()) {
    for (const std::string& lib : steamLibraries()) {
      const std::string dir = join(join(join(lib, "steamapps"), "common"), Game.Steam);
      if (isGame(dir)) return {dir, "Found in your Steam library"};
    }
  }
  return {};
}

std::vector<std::string> vdfLibraries(std::string_view text) {
  // The library file doubles its backslashes: "path"   "D:\\SteamLibrary".
  static const RE2 vdfPath(R"re("path"\s+"([^"]+)")re");
  std::vector<std::string> out;
  re2::StringPiece rest(text.data(), text.size());
  std::string path;
  while (RE2::FindAndConsume(&rest, vdfPath, &path)) {
    std::string lib;
    for (std::size_t i = 0; i < path.size(); ++i) {
      lib += path[i];
      // Skips the second backslash of a pair, so D:\\SteamLibrary becomes D:\SteamLibrary; a
      // single one is kept.
      if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') ++i;
    }
    out.push_back(std::move(lib));
  }
  return out;
}

// Each existing root comes before the libraries its list names. Repeats are kept, and listed
// folders are not checked here.
std::vector<std::string> steamLibraries() {
  std::vector<std::string> out;
  for (const std::string& root : steamRoots()) {
    if (root.empty() || !isDir(root)) continue;
    out.push_back(root);
    const std::string list = join(join(root, "steamapps"), "libraryfolders.vdf");
    // A list that can't be read counts as empty text, which leaves just the root.
    for (std::string& lib : vdfLibraries(readFile(list, smallFile).value_or(""))) out.push_back(std::move(lib));
  }
  return out;
}

} // namespace kestro

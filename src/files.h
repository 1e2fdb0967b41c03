// File tests and the game folder's file rule. Nothing here reports an error:
// anything that cannot be read counts as no match. Paths are UTF-8 text on
// every system.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestro {

// p exists and is a folder (links followed); false on any error.
bool isDir(const std::string& p);
// p exists and is not a folder; false on any error.
bool fileExists(const std::string& p);
// The folder dir satisfies the requirement f: alternatives split at "|", a
// plain relative path, or a wildcard pattern matched against the files (not
// folders) directly in dir, both lower-cased (ASCII letters only).
bool hasFile(const std::string& dir, const std::string& f);

// Creates the folder p and its missing parents, each with mode 0755 whatever
// the umask; failures are ignored (the write that follows reports them).
void makeDirs(const std::string& p);

// The whole file at p, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& p);

// The alternatives of the requirement f, split at every "|", empty ones kept.
std::vector<std::string> alternatives(const std::string& f);
// s with its ASCII letters in lower case, as the file rule compares names;
// other letters stay as they are, since game files use ASCII names.
std::string lower(std::string s);

// The file-system path of UTF-8 text: from a plain string, Windows would read
// it in the ANSI code page.
inline std::filesystem::path fsPath(const std::string& p) {
  return std::filesystem::path(std::u8string(p.begin(), p.end()));
}

// The UTF-8 text of a file-system path.
inline std::string pathText(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

} // namespace kestro

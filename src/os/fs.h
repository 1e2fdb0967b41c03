// Files and folders over UTF-8 paths: plain tests, making folders, reading a
// whole file, and the conversion to and from the library's path type. Nothing
// here reports an error: what cannot be read counts as missing.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace kestro {

// p exists and is a folder (links followed); false on any error.
bool isDir(const std::string& p);
// p exists and is not a folder; false on any error.
bool fileExists(const std::string& p);

// Creates the folder p and its missing parents, each with mode 0755 whatever
// the umask; failures are ignored (the write that follows reports them).
void makeDirs(const std::string& p);

// The whole file at p, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& p);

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

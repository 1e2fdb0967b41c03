// Files and folders over UTF-8 paths: plain tests, making folders, reading a
// whole file, and the conversion to and from the library's path type. Nothing
// here reports an error: what cannot be read counts as missing.
#pragma once
#include <cstddef>
#include <filesystem>
#include <limits>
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

// The most a file of the user's (a state file, Steam's library list) may
// hold: anything larger is not what this program wrote.
inline constexpr std::size_t smallFile = 1 << 20;

// The whole file at p, or nothing when it cannot be read, is not a regular
// file (a folder, a FIFO, a device) or holds more than cap bytes.
std::optional<std::string> readFile(const std::string& p,
                                    std::size_t cap = std::numeric_limits<std::size_t>::max());

// Where a write to p lands: p with the symbolic links that it names followed,
// so a file kept as a link stays one. p itself when it is no link.
std::string linkTarget(const std::string& p);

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

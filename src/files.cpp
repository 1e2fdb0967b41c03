#include "files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "os/fs.h"
#include "os/paths.h"
#include "wildcard.h"

namespace kestro {

std::vector<std::string> alternatives(const std::string& f) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t bar = f.find('|', from);
    out.push_back(f.substr(from, bar - from));
    if (bar == std::string::npos) return out;
    from = bar + 1;
  }
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return s;
}

bool hasFile(const std::string& dir, const std::string& f) {
  if (f.find('|') != std::string::npos) {
    const std::vector<std::string> alts = alternatives(f);
    return std::any_of(alts.begin(), alts.end(), [&](const std::string& a) { return hasFile(dir, a); });
  }
  // Joining nothing to dir is dir itself, so an empty alternative holds only
  // for a file.
  if (!hasWildcard(f)) return fileExists(f.empty() ? dir : join(dir, f));
  if (!wellFormed(f)) return false;

  const std::string pattern = lower(f);
  std::error_code ec;
  std::filesystem::directory_iterator it(fsPath(dir), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // An entry whose kind cannot be told (a dangling link) is no file, as
    // fileExists has it for plain names.
    std::error_code kind;
    if (it->is_directory(kind) || kind) continue;
    if (match(pattern, lower(pathText(it->path().filename())))) return true;
  }
  return false;
}

} // namespace kestro

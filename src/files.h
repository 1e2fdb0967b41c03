// The game folder's file rule. Nothing here reports an error: anything that
// cannot be read counts as no match. Paths are UTF-8 text on every system.
#pragma once
#include <string>
#include <vector>

namespace kestro {

// The folder dir satisfies the requirement f: alternatives split at "|", a
// plain relative path, or a wildcard pattern matched against the files (not
// folders) directly in dir, both lower-cased (ASCII letters only).
bool hasFile(const std::string& dir, const std::string& f);

// The alternatives of the requirement f, split at every "|", empty ones kept.
std::vector<std::string> alternatives(const std::string& f);
// s with its ASCII letters in lower case, as the file rule compares names;
// other letters stay as they are, since game files use ASCII names.
std::string lower(std::string s);

} // namespace kestro

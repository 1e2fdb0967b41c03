// File tests and the game folder's file rule. Nothing here reports an error:
// anything that cannot be read counts as no match.
#pragma once
#include <string>

namespace kestro {

// p exists and is a folder (links followed); false on any error.
bool isDir(const std::string& p);
// p exists and is not a folder; false on any error.
bool fileExists(const std::string& p);
// The folder dir satisfies the requirement f: alternatives split at "|", a
// plain relative path, or a wildcard pattern matched against the files (not
// folders) directly in dir, both lower-cased.
bool hasFile(const std::string& dir, const std::string& f);

} // namespace kestro

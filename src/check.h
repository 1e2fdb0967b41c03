// The author's check of a manifest or a catalog, run on both when the
// installer is built and by "kestro -check FILE": a mistake that would stop
// the installer working is an error, one that quietly changes what it does is
// a warning. Each names its line, column and key path ("choices[1].label"),
// one line each, in the form compilers use, so editors and CI can jump to it.
// It decodes with the installer's own decoder and pattern rules.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

enum class document { manifest, catalog };

// One thing wrong with a file.
struct finding {
  bool error = true;        // else a warning
  std::size_t offset = 0;   // byte offset in the file it points at
  std::string text;         // "choices[1].label: expected a string, not a number"
};

// What is wrong with text, in the order of the file.
std::vector<finding> check(std::string_view text, document kind);

// One line per finding, "path:line:column: error: text" (or "warning:"); with
// strict, warnings are written as errors.
std::string report(const std::string& path, std::string_view text, const std::vector<finding>& found, bool strict);

// Checks the file at path and writes the report to standard error. The exit
// status: 1 when it holds an error (with strict, also a warning) or cannot be
// read, else 0.
int checkFile(const std::string& path, document kind, bool strict);

} // namespace kestro

// The command line: -shots FOLDER, -build, -all, and an author's -check FILE
// and -check-catalog FILE. Options take one or two dashes; values follow "="
// or come as the next argument; a boolean is on alone or with "=true";
// parsing stops at the first argument that is not an option, or after "--".
#pragma once
#include <string>
#include <variant>
#include <vector>

namespace kestro {

struct options {
  std::string shots;
  bool build = false;
  bool all = false;
  std::string check{};         // a manifest to check instead of starting
  std::string checkCatalog{};  // a catalog to check instead of starting
};

// How the program must end instead of starting: help (status 0, usage on
// standard output) or a bad command line (status 2, message and usage on
// standard error).
struct optionsExit {
  int status;
  std::string text;
};

// args without the program name; allDefault is the default of -all.
std::variant<options, optionsExit> parseOptions(const std::vector<std::string>& args, bool allDefault);

// The usage text.
std::string usage(bool allDefault);

} // namespace kestro

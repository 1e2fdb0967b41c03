#include "term/cmdline.h"

#include <algorithm>
#include <cctype>

namespace kestro::term {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// program's file name, in lower case.
std::string baseName(std::string_view program) {
  const auto slash = program.find_last_of("\\/:");
  return lower(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

bool isCmd(std::string_view program) {
  const std::string base = baseName(program);
  return base == "cmd" || base == "cmd.exe";
}

// Whether program's command line is read by the command interpreter: cmd
// itself, or a batch file, which Windows runs as cmd /c with the whole line.
bool throughCmd(std::string_view program) {
  const std::string base = baseName(program);
  return isCmd(program) || base.ends_with(".cmd") || base.ends_with(".bat");
}

// The characters that cmd reads as operators or as separators between
// arguments outside double quotes.
constexpr std::string_view cmdSpecials = "&|<>^() \t,;=\v\f";

// s with each % replaced by a reference to the variable that holds one.
std::string percentsKept(std::string_view s) {
  const std::string ref = std::string("%") + percentVar + "%";
  std::string out;
  for (const char c : s) {
    if (c == '%') out += ref;
    else out += c;
  }
  return out;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

void appendArg(std::string& out, std::string_view given, bool forCmd) {
  const std::string kept = forCmd ? percentsKept(given) : std::string();
  const std::string_view arg = forCmd ? std::string_view(kept) : given;
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos ||
                     (forCmd && arg.find_first_of(cmdSpecials) != std::string_view::npos);
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  if (quote) {
    out.append(backslashes * 2, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
}

} // namespace

Result<std::string> quoteArgs(std::string_view program, const std::vector<std::string>& args) {
  std::string out;
  const bool forCmd = throughCmd(program);
  if (forCmd) {
    for (const std::string& a : args)
      if (a.find('"') != std::string::npos)
        return std::unexpected(Error::make("cmd can't be given an argument holding a double quote: " + a));
  }
  // cmd reads a batch file's own path too.
  const bool quote = program.find(' ') != std::string_view::npos || std::ranges::any_of(program, isControl) ||
                     (forCmd && program.find_first_of(cmdSpecials) != std::string_view::npos);
  if (quote) out += '"';
  out += forCmd ? percentsKept(program) : std::string(program);
  if (quote) out += '"';
  if (isCmd(program) && (args.empty() || lower(args[0]) != "/d")) out += " /d";
  for (const std::string& a : args) {
    out += ' ';
    appendArg(out, a, forCmd);
  }
  return out;
}

} // namespace kestro::term

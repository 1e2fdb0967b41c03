/*
 * Turns the argument list into an options value, or into an optionsExit that carries the status
 * and text to end with. The parser walks the arguments once, left to right, so a repeated option
 * keeps its last value. Help or the first mistake returns at once and drops whatever was set
 * before it.
 */
#include "options.h"

namespace kestro {

std::string usage(bool allDefault) {
  std::string s =
      "Usage of kestro:\n"
      "  -all\n"
      "    \tthe all-games launcher: open on the list of games";
  if (allDefault) s += " (default true)";
  s +=
      "\n"
      "  -build\n"
      "    \tstart building at once (the game found or chosen before)\n"
      "  -check file\n"
      "    \tcheck a kestro's launcher.json for mistakes, then quit\n"
      "  -check-catalog file\n"
      "    \tcheck a catalog of kestros for mistakes, then quit\n"
      "  -shots folder\n"
      "    \trender each screen into this folder as a PNG, then quit\n";
  return s;
}

std::variant<options, optionsExit> parseOptions(const std::vector<std::string>& args, bool allDefault) {
  options o;
  o.all = allDefault;
  auto bad = [&](const std::string& why) { return optionsExit{2, why + "\n" + usage(allDefault)}; };

  for (std::size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // An empty argument or a lone "-" also stops here without an error, which keeps a[1] below in
    // range.
    if (a.size() < 2 || a[0] != '-') break;
    std::size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the options
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + a);
    std::string value;
    bool hasValue = false;
    // Only the first "=" splits: "-shots=a=b" gives the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }

    if (name == "h" || name == "help") return optionsExit{0, usage(allDefault)};
    if (name == "build" || name == "all") {
      bool on = true;
      // A boolean never takes the next argument: "-build false" turns build on, then parsing stops
      // at "false".
      if (hasValue) {
        if (value == "true") on = true;
        else if (value == "false") on = false;
        else return bad("invalid boolean value \"" + value + "\" for -" + name);
      }
      (name == "build" ? o.build : o.all) = on;
    } else if (name == "shots" || name == "check" || name == "check-catalog") {
      // The next argument is taken even if it starts with a dash: "-shots -build" sets shots to
      // "-build".
      if (!hasValue) {
        if (i + 1 >= args.size()) return bad("flag needs an argument: -" + name);
        value = args[++i];
      }
      (name == "shots" ? o.shots : name == "check" ? o.check : o.checkCatalog) = value;
    } else {
      return bad("flag provided but not defined: -" + name);
    }
  }
  return o;
}

} // namespace kestro

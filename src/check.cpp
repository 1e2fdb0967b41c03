/*
 * Decodes a manifest or a catalog from text, gathers findings about it and prints them as
 * path:line:column messages with a matching exit code. checkFile reads the file and hands it to
 * check, whose sorted findings go to report and also decide the result. Inside check, one checker
 * object holds the text, the offsets of its JSON paths and the findings so far. Its offset table
 * must be filled before findings are placed by path, so a syntax error, which brings its own
 * position, is handled first and ends the run. The rules on values run only once decoding has
 * given a manifest or catalog rows.
 */
#include "check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "color.h"
#include "jsonpos.h"
#include "manifest.h"
#include "os/fs.h"
#include "wildcard.h"

namespace kestro {

namespace {

// The names a system table ("note", "setup") is read under: Windows, this
// build for other systems, and everything else.
const std::vector<std::string> systemNames{"windows", "linux", "default"};
// Keep these in step with what setupCommand fills in: a name absent here is reported as an error
// even if the setup would replace it.
const std::vector<std::string> placeholders{"game", "choices"};

// Folds ASCII letters only, so the result doesn't depend on the locale and the bytes of other
// UTF-8 characters pass through unchanged.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The edit distance of a and b, a swap of neighbours counting as one edit.
std::size_t distance(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits between the first i characters of a and the first j of b. The
  // extra row and column stand for the empty beginning.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The swap case: "tilte" against "title" costs 1 here, where two replacements would cost 2.
      // The checks on i and j keep the -2 indices inside the table.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The known name closest to word, when it is close enough to be what was meant.
std::optional<std::string> nearest(std::string_view word, const std::vector<std::string>& known) {
  std::optional<std::string> best;
  std::size_t bestDistance = 0;
  for (const std::string& k : known) {
    // Both sides are lowered, so a name wrong only in its case has distance 0 and is still
    // suggested.
    const std::size_t d = distance(lowered(word), lowered(k));
    // The limit is a third of the known name's length, but at least 1: "windows" allows 2 edits,
    // "game" allows 1. "win" is 4 edits away from "windows" and gets no suggestion.
    if (d > std::max<std::size_t>(1, k.size() / 3)) continue;
    // Only a strictly smaller distance replaces the best, so on a tie the name listed first wins.
    if (!best || d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

std::string inQuotes(std::string_view s) {
  std::string out = "\"";
  out += s;
  out += '"';
  return out;
}

// A ratio cut (not rounded) to one decimal, so 4.48 never reads as 4.5.
std::string ratio(double r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f:1", std::floor(r * 10) / 10);
  return buf;
}

std::string hexColor(color c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

// Accepts exactly one slash with text on both sides and no blanks or backslashes: "barorg/relay"
// passes, while "/relay", "barorg/" and "a/b/c" don't.
bool ownerName(std::string_view repo) {
  const std::size_t slash = repo.find('/');
  return slash != std::string_view::npos && slash > 0 && slash + 1 < repo.size() &&
         repo.find('/', slash + 1) == std::string_view::npos &&
         repo.find_first_of(" \t\r\n\\") == std::string_view::npos;
}

// The text is only viewed, so it must outlive the checker. While the table of places is empty, a
// path lookup ends at offset 0.
struct checker {
  std::string_view text;
  std::map<std::string, spot> at;
  std::vector<finding> out{};

  // Where a message about path points: at its value, else (a missing key) at
  // the nearest enclosing value that is there.
  std::size_t where(std::string path) const {
    // Each round drops the last member or index: "setup.windows[2]" is tried as "setup.windows",
    // then "setup", then as the empty path. If that isn't in the table either, offset 0 ends the
    // loop.
    for (;;) {
      if (auto it = at.find(path); it != at.end()) return it->second.value;
      if (path.empty()) return 0;
      const std::size_t cut = path.find_last_of(".[");
      path.erase(cut == std::string::npos ? 0 : cut);
    }
  }

  // Whether path holds a value other than null.
  bool present(const std::string& path) const {
    auto it = at.find(path);
    // Four characters are enough, since in valid JSON no other value begins with them; a string
    // begins with its quote.
    return it != at.end() && text.substr(it->second.value, 4) != "null";
  }

  // The offset is passed apart from the path so that a finding can point at a key instead of its
  // value. An empty path leaves the message without a prefix.
  void note(bool error, std::size_t offset, const std::string& path, const std::string& what) {
    out.push_back({error, offset, path.empty() ? what : path + ": " + what});
  }
  void error(const std::string& path, const std::string& what) { note(true, where(path), path, what); }
  void warning(const std::string& path, const std::string& what) { note(false, where(path), path, what); }

  // A value the installer cannot do without: missing or empty is an error.
  void required(const std::string& path, bool empty, const std::string& why = "") {
    // The decoded value alone can't tell a missing key from an empty one, so the text is asked. A
    // null counts as missing.
    if (empty) error(path, (present(path) ? "empty" : "missing") + why);
  }

  void repo(const std::string& path, const std::string& value) {
    // An empty value is left to required(), so it isn't reported twice.
    if (value.empty() || ownerName(value)) return;
    error(path, "expected owner/name, not " + inQuotes(value));
  }

  // A file or play pattern: an unclosed "[" makes it match nothing.
  bool pattern(const std::string& path, const std::string& value) {
    if (wellFormed(value)) return true;
    error(path, inQuotes(value) + " is not a valid pattern: a \"[\" is never closed");
    return false;
  }

  template <class T>
  void systems(const std::string& path, const std::map<std::string, T>& table) {
    for (const auto& [key, value] : table) {
      if (std::find(systemNames.begin(), systemNames.end(), key) != systemNames.end()) continue;
      const std::string p = memberPath(path, key);
      if (auto near = nearest(key, systemNames)) {
        // Points at the misspelt key itself, or at the table when the key has no recorded place.
        note(false, at.count(p) ? at.at(p).key : where(path), p, "unknown system; did you mean `" + *near + "`?");
      } else {
        note(false, at.count(p) ? at.at(p).key : where(path), p,
             "unknown system, never read (the names are windows, linux and default)");
      }
    }
  }

  void placeholdersIn(const std::string& path, const std::string& arg) {
    // The search goes on one character after each brace, so a placeholder that follows a stray one
    // is still found: in "{x{gmae}" the second brace is checked.
    for (std::size_t open = arg.find('{'); open != std::string::npos; open = arg.find('{', open + 1)) {
      if (open > 0 && arg[open - 1] == '$') continue;  // a shell's ${NAME}
      std::size_t end = open + 1;
      // The cast is needed because isalnum is undefined for negative values, which the bytes of
      // non-ASCII characters have where char is signed.
      while (end < arg.size() && (std::isalnum(static_cast<unsigned char>(arg[end])) || arg[end] == '_' || arg[end] == '-'))
        ++end;
      // "{}", "{a b}" and an unclosed "{game" are taken as plain text.
      if (end == open + 1 || end >= arg.size() || arg[end] != '}') continue;
      const std::string name = arg.substr(open + 1, end - open - 1);
      // The match is exact, so "{Game}" is an error, with {game} suggested.
      if (std::find(placeholders.begin(), placeholders.end(), name) != placeholders.end()) continue;
      const auto near = nearest(name, placeholders);
      error(path, "unknown placeholder {" + name + "}; " +
                      (near ? "did you mean {" + *near + "}?" : "the setup knows {game} and {choices}"));
    }
  }

  void setup(const manifest& m) {
    systems("setup", m.Setup);
    // The default counts only when the system has no entry of its own: an empty "windows" list
    // beside a filled "default" still means no command for Windows.
    auto command = [&](std::string_view system) {
      if (auto it = m.Setup.find(std::string(system)); it != m.Setup.end()) return it->second;
      if (auto it = m.Setup.find("default"); it != m.Setup.end()) return it->second;
      return std::vector<std::string>{};
    };
    const bool onWindows = !command("windows").empty(), elsewhere = !command("linux").empty();
    if (!onWindows && !elsewhere) {
      error("setup", "no command for Windows (\"windows\") nor for other systems (\"default\")");
    } else if (!onWindows) {
      warning("setup", "no command for Windows (\"windows\"); the installer works on other systems only");
    } else if (!elsewhere) {
      warning("setup", "no command for other systems (\"default\"); the installer works on Windows only");
    }
    for (const auto& [system, args] : m.Setup)
      for (std::size_t i = 0; i < args.size(); ++i) placeholdersIn(elementPath(memberPath("setup", system), i), args[i]);
  }

  // Whether a name matching the last element of a play pattern can end in a
  // launcher's extension: its text after the last wildcard is a fixed ending.
  static bool canBeLauncher(std::string_view last) {
    // Index just after the last wildcard; 0 means the name is wholly literal.
    std::size_t fixed = 0;
    for (std::size_t i = 0; i < last.size(); ++i)
      if (last[i] == '*' || last[i] == '?') {
        fixed = i + 1;
      } else if (last[i] == '[') {
        // A "]" first in the set (after any "^") is a member, not its end.
        std::size_t j = i + 1;
        if (j < last.size() && last[j] == '^') ++j;
        // The search starts past the first member: in "[]x].sh" it finds the "]" at index 3, so
        // fixed becomes 4 and the ending is ".sh".
        i = last.find(']', j + 1);
        fixed = i + 1;
      }
    const std::string ending = lowered(last.substr(fixed));
    const bool anyStart = fixed > 0;
    auto fits = [&](std::string_view ext) {
      // After a wildcard the ending may be just the tail of an extension: "play*md" can match
      // "play.cmd", and "run*" can match them all. Without one, the name itself must end in the
      // extension.
      return ending.ends_with(ext) || (anyStart && ext.ends_with(ending));
    };
    // Both lists are tried whatever system this runs on, so a manifest gets the same verdict
    // everywhere.
    return std::any_of(windowsLaunchers.begin(), windowsLaunchers.end(), fits) ||
           std::any_of(otherLaunchers.begin(), otherLaunchers.end(), fits);
  }

  void play(const std::string& p) {
    required("play", p.empty(), "; no launcher would ever be found");
    if (p.empty() || !pattern("play", p)) return;
    // Starts with one empty part, so back() is always valid; a trailing separator leaves the last
    // part empty.
    std::vector<std::string> parts{""};
    for (char c : p) {
      if (c == '/' || c == '\\') parts.emplace_back();
      else parts.back() += c;
    }
    // Only a whole part counts, so "a..b" passes. The first of these three cases that applies
    // gives the only warning.
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
      warning("play", inQuotes(p) + " leaves the build folder through \"..\"; it can't match a file the setup writes there");
    } else if (parts.back().empty()) {
      warning("play", inQuotes(p) + " ends with a separator; it matches folders, never a launcher");
    } else if (!canBeLauncher(parts.back())) {
      warning("play", inQuotes(p) +
                          " can't match a launcher: one ends in .cmd, .lnk or .bat on Windows, .sh or .command elsewhere");
    }
  }

  void accent(const std::string& a) {
    if (a.empty()) return;
    const auto c = parseAccent(a);
    const std::string_view digits = std::string_view(a).substr(a[0] == '#' ? 1 : 0);
    if (digits.size() != 6 || !c) {
      warning("accent", inQuotes(a) + " is not a colour written #rrggbb" +
                            (c ? "; it reads as " + hexColor(*c) : std::string("; the default red is used")));
    }
    if (!c) return;
    const double light = contrast(*c, white), dark = contrast(*c, bg);
    // One readable label colour is enough: 3.0 against white with 6.1 against the dark text gives
    // no warning.
    if (light < 4.5 && dark < 4.5)
      warning("accent", "labels on " + hexColor(*c) + " are hard to read: neither white (" + ratio(light) +
                            ") nor the dark text (" + ratio(dark) + ") reaches 4.5:1");
  }

  void checkManifest(const manifest& m) {
    required("title", m.Title.empty());
    required("repo", m.Repo.empty());
    repo("repo", m.Repo);
    accent(m.Accent);
    systems("note", m.Note);
    // Without a game value this single error stands in for the one about game.files.
    if (!present("game")) {
      error("game", "missing; without it any folder counts as the game");
    } else {
      required("game.files", m.Game.Files.empty(), "; any folder would count as the game");
      for (std::size_t i = 0; i < m.Game.Files.size(); ++i) {
        const std::string p = elementPath("game.files", i);
        if (m.Game.Files[i].empty()) error(p, "empty");
        else pattern(p, m.Game.Files[i]);
      }
    }
    for (std::size_t i = 0; i < m.Sources.size(); ++i) {
      const std::string p = elementPath("sources", i);
      required(memberPath(p, "repo"), m.Sources[i].Repo.empty());
      repo(memberPath(p, "repo"), m.Sources[i].Repo);
    }
    setup(m);
    play(m.Play);
    for (std::size_t i = 0; i < m.Choices.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (!m.Choices[i].ID.empty() && m.Choices[i].ID == m.Choices[j].ID) {
          // Reported at the later of the two, as each choice is compared only with those before
          // it.
          error(memberPath(elementPath("choices", i), "id"),
                inQuotes(m.Choices[i].ID) + " is already the id of " + elementPath("choices", j));
          // With three equal ids, both later ones name the first, once each.
          break;
        }
  }

  void checkCatalog(const std::vector<entry>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The catalog's root is the array itself, so its rows hang from the empty path.
      const std::string p = elementPath("", i);
      required(memberPath(p, "repo"), rows[i].Repo.empty());
      repo(memberPath(p, "repo"), rows[i].Repo);
      required(memberPath(p, "title"), rows[i].Title.empty());
      required(memberPath(p, "platform"), rows[i].Platform.empty());
    }
  }

  // The parser's complaint, at the character it stopped on. A comma before a
  // closing bracket is named as such, at the comma.
  void syntax(std::size_t byte, const std::string& message) {
    // The parser counts bytes from 1 and offsets from 0, so byte 5 becomes offset 4. The result is
    // capped at the text's length for input that ends too early.
    std::size_t offset = std::min(byte == 0 ? 0 : byte - 1, text.size());
    std::string what = message;
    if (auto colon = what.find(": "); what.starts_with("parse error") && colon != std::string::npos)
      what.erase(0, colon + 2);
    if (offset < text.size() && (text[offset] == '}' || text[offset] == ']')) {
      std::size_t before = offset;
      while (before > 0 && std::string_view(" \t\r\n").find(text[before - 1]) != std::string_view::npos) --before;
      // In "[1, 2, ]" the parser stops at offset 7; stepping back over the blank finds the comma
      // at offset 5.
      if (before > 0 && text[before - 1] == ',') {
        out.push_back({true, before - 1, "invalid JSON: a comma before \"" + std::string(1, text[offset]) + "\""});
        return;
      }
    }
    out.push_back({true, offset, "invalid JSON: " + what});
  }
};

} // namespace

std::vector<finding> check(std::string_view text, document kind) {
  decodeNotes notes;
  std::optional<manifest> m;
  std::optional<std::vector<entry>> rows;
  Status decoded{};
  if (kind == document::manifest) {
    auto r = loadManifest(text, &notes);
    if (r) m = std::move(*r);
    else decoded = std::unexpected(r.error());
  } else {
    auto r = decodeCatalog(text, &notes);
    if (r) rows = std::move(*r);
    else decoded = std::unexpected(r.error());
  }

  checker c{text, {}};
  if (notes.syntaxByte) {
    c.syntax(*notes.syntaxByte, decoded ? std::string() : decoded.error().text());
    return c.out;
  }
  c.at = spots(text);
  for (const auto& w : notes.wrongTypes)
    c.error(w.path, "expected " + w.expected + ", not " + (w.got == "array" || w.got == "object" ? "an " : "a ") + w.got);
  for (const auto& u : notes.unknownKeys) {
    const auto near = nearest(u.key, u.known);
    c.note(false, c.at.count(u.path) ? c.at.at(u.path).key : c.where(u.path), u.path,
           near ? "unknown key; did you mean `" + *near + "`?" : "unknown key, never read");
  }
  // The values' own rules are checked on a file that decodes: a value of the
  // wrong type has already been named, and would only be named again as missing.
  if (m) c.checkManifest(*m);
  if (rows) c.checkCatalog(*rows);
  // In the order of the file; findings at one place keep the order they were
  // made in. (Sorted by place and then that order: libstdc++'s stable sort
  // uses a buffer function newer compilers mark deprecated.)
  std::vector<std::size_t> order(c.out.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // The index breaks ties, so no two elements compare equal.
    return std::pair(c.out[a].offset, a) < std::pair(c.out[b].offset, b);
  });
  std::vector<finding> sorted;
  sorted.reserve(order.size());
  for (std::size_t k : order) sorted.push_back(std::move(c.out[k]));
  return sorted;
}

// Needs the same text that was checked, as offsets become lines and columns here. With strict,
// warnings are only labelled as errors; the findings stay as they are.
std::string report(const std::string& path, std::string_view text, const std::vector<finding>& found, bool strict) {
  std::string out;
  for (const finding& f : found) {
    const lineColumn lc = locate(text, f.offset);
    out += path + ":" + std::to_string(lc.line) + ":" + std::to_string(lc.column) + ": " +
           (f.error || strict ? "error: " : "warning: ") + f.text + "\n";
  }
  return out;
}

int checkFile(const std::string& path, document kind, bool strict) {
  const auto text = readFile(path);
  if (!text) {
    std::fprintf(stderr, "%s: error: cannot read this file\n", path.c_str());
    return 1;
  }
  const std::vector<finding> found = check(*text, kind);
  std::fputs(report(path, *text, found, strict).c_str(), stderr);
  // A lone warning gives 0 normally and 1 with strict, in line with the labels printed above.
  const bool failed = std::any_of(found.begin(), found.end(), [&](const finding& f) { return f.error || strict; });
  return failed ? 1 : 0;
}

} // namespace kestro

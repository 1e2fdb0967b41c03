// The author's check, through the real program ("kestro -check FILE",
// "-check-catalog FILE") and the build's own checker: each mistake gives its
// exit status and, as the first line, the file, line, column, key and what is
// wrong; the samples this project ships check clean.
#include <gtest/gtest.h>

#include "support/run.h"

namespace kestro {
namespace {

using testing::runProgram;
using testing::writeFile;

// A plausible manifest; each mistake below is an edit of it.
constexpr const char* goodManifest = R"({
  "title": "Ember Deep",
  "repo": "tarnquill/ember-deep",
  "accent": "#2f8fd8",
  "game": { "name": "Ember Deep", "files": ["EMBER.EXE", "*.pak"] },
  "setup": {
    "windows": ["cmd", "/c", "Setup.cmd", "-GameDir", "{game}"],
    "default": ["sh", "setup.sh", "{game}", "{choices}"]
  },
  "play": "Play*",
  "choices": [
    { "id": "hd", "label": "HD textures" },
    { "id": "music", "label": "Remastered music" }
  ]
}
)";

constexpr const char* goodCatalog = R"([
  { "repo": "o/a", "title": "A", "platform": "DOS" },
  { "repo": "o/b", "title": "B", "platform": "Amiga" }
]
)";

// An edit of a good file: its first from replaced by to; with no from, to is
// the whole file.
struct mistake {
  const char* from;
  // Never null, even when from is: edited() makes a std::string of it either way.
  const char* to;
  // The program's exit status: 1 as soon as one finding is an error, 0 when there are only
  // warnings.
  int status;
  // Starts at the colon before the line number, because expectFindings puts the path in front.
  // Later findings of the same run aren't compared.
  const char* first;  // the first line of standard error, after the file's path
};

// Works on a copy, so each mistake starts from the same good text and edits never pile up.
std::string edited(const std::string& good, const mistake& m) {
  if (m.from == nullptr) return m.to;
  std::string s = good;
  const std::size_t at = s.find(m.from);
  // ADD_FAILURE and not a fatal assertion, which gtest allows only in functions returning void.
  // The text then goes back unedited and the caller carries on with it.
  if (at == std::string::npos) ADD_FAILURE() << "not in the good file: " << m.from;
  else s.replace(at, std::string(m.from).size(), m.to);
  return s;
}

// Without a line break find gives npos and substr takes the whole string, so empty output stays
// empty. The rows that expect no finding at all rely on that.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Writes each edited text over the same file, runs the program on it and compares exit status and
// first line. The checks are EXPECTs, so one wrong row doesn't hide those after it.
void expectFindings(const char* option, const std::string& good, std::initializer_list<mistake> table) {
  scratchDir dir;
  const std::string file = dir / "launcher.json";
  for (const mistake& m : table) {
    const std::string text = edited(good, m);
    writeFile(file, text);
    // Both variables point into the scratch folder, so a configuration looked up through them
    // isn't that of the user running the tests.
    const auto r = runProgram(KESTRO_BINARY, {option, file}, {"HOME=" + dir.str(), "XDG_CONFIG_HOME=" + dir.str()});
    EXPECT_EQ(r.status, m.status) << text << r.err;
    EXPECT_EQ(firstLine(r.err), file + m.first) << text;
  }
}

TEST(Check, ManifestMistakes) {
  // Two rows hold boundaries. White on #777777 has a contrast of about 4.48, which must be shown
  // cut to 4.4, as rounding would print the very 4.5 it fails to reach. With the accented title
  // the misspelt key starts at character 21 but byte 22, and 21 is expected.
  expectFindings("-check", goodManifest, {
      // What stops the installer working: errors, exit status 1.
      {"\"Remastered music\" }", "\"Remastered music\" },", 1, ":13:51: error: invalid JSON: a comma before \"]\""},
      {nullptr, "", 1, ":1:1: error: invalid JSON: syntax error while parsing value - unexpected end of input; "
                       "expected '[', '{', or a literal"},
      {nullptr, "[]", 1, ":1:1: error: expected an object, not an array"},
      // A number too large for the decoder is no JSON it reads, though no
      // syntax error: named where it stands.
      {"\"Ember Deep\"", "1e999", 1, ":2:12: error: invalid JSON: number overflow parsing '1e999'"},
      {"[\"EMBER.EXE\", \"*.pak\"]", "\"EMBER.EXE\"", 1, ":5:44: error: game.files: expected an array, not a string"},
      {"\"Remastered music\"", "7", 1, ":13:31: error: choices[1].label: expected a string, not a number"},
      {"  \"repo\": \"tarnquill/ember-deep\",\n", "", 1, ":1:1: error: repo: missing"},
      {"\"tarnquill/ember-deep\"", "\"ember-deep\"", 1, ":3:11: error: repo: expected owner/name, not \"ember-deep\""},
      {"\"Ember Deep\",\n", "\"\",\n", 1, ":2:12: error: title: empty"},
      {"  \"game\": { \"name\": \"Ember Deep\", \"files\": [\"EMBER.EXE\", \"*.pak\"] },\n", "", 1,
       ":1:1: error: game: missing; without it any folder counts as the game"},
      {"[\"EMBER.EXE\", \"*.pak\"]", "[]", 1, ":5:44: error: game.files: empty; any folder would count as the game"},
      {"\"*.pak\"", "\"*.pak[\"", 1, ":5:58: error: game.files[1]: \"*.pak[\" is not a valid pattern: a \"[\" is never closed"},
      {"  \"setup\": {\n    \"windows\": [\"cmd\", \"/c\", \"Setup.cmd\", \"-GameDir\", \"{game}\"],\n"
       "    \"default\": [\"sh\", \"setup.sh\", \"{game}\", \"{choices}\"]\n  },\n",
       "", 1, ":1:1: error: setup: no command for Windows (\"windows\") nor for other systems (\"default\")"},
      {"{\n    \"windows\"", "{}, \"old\": {\n    \"windows\"", 1,
       ":6:12: error: setup: no command for Windows (\"windows\") nor for other systems (\"default\")"},
      {"\"-GameDir\", \"{game}\"", "\"-GameDir\", \"{gmae}\"", 1,
       ":7:55: error: setup.windows[4]: unknown placeholder {gmae}; did you mean {game}?"},
      {"\"Play*\"", "\"Play *.[sh\"", 1, ":10:11: error: play: \"Play *.[sh\" is not a valid pattern: a \"[\" is never closed"},
      {"\"Play*\"", "\"\"", 1, ":10:11: error: play: empty; no launcher would ever be found"},
      {"\"id\": \"music\"", "\"id\": \"hd\"", 1, ":13:13: error: choices[1].id: \"hd\" is already the id of choices[0]"},
      // What quietly changes what the installer does: warnings, exit status 0.
      {"\"#2f8fd8\"", "\"#1e9e8g\"", 0,
       ":4:13: warning: accent: \"#1e9e8g\" is not a colour written #rrggbb; the default red is used"},
      {"\"#2f8fd8\"", "\"teal\"", 0, ":4:13: warning: accent: \"teal\" is not a colour written #rrggbb; the default red is used"},
      {"\"#2f8fd8\"", "\"fff\"", 0, ":4:13: warning: accent: \"fff\" is not a colour written #rrggbb; it reads as #000fff"},
      {"\"#2f8fd8\"", "\"#777777\"", 0,
       ":4:13: warning: accent: labels on #777777 are hard to read: neither white (4.4:1) nor the dark text (4.1:1) "
       "reaches 4.5:1"},
      {"\"choices\"", "\"choises\"", 0, ":11:3: warning: choises: unknown key; did you mean `choices`?"},
      // An escaped key is read as decoded; columns count characters, not bytes.
      {"\"title\": \"Ember Deep\",", "\"title\": \"\u00c9mber\", \"ch\\u006fises\": 1,", 0,
       ":2:21: warning: choises: unknown key; did you mean `choices`?"},
      {"\"name\"", "\"nmae\"", 0, ":5:13: warning: game.nmae: unknown key; did you mean `name`?"},
      {"\"play\"", "\"launch\"", 1, ":1:1: error: play: missing; no launcher would ever be found"},
      {"\"accent\": \"#2f8fd8\",", "\"accent\": \"#2f8fd8\", \"note\": { \"windwos\": \"Hi\" },", 0,
       ":4:34: warning: note.windwos: unknown system; did you mean `windows`?"},
      {",\n    \"default\": [\"sh\", \"setup.sh\", \"{game}\", \"{choices}\"]", "", 0,
       ":6:12: warning: setup: no command for other systems (\"default\"); the installer works on Windows only"},
      {"\"windows\": [\"cmd\", \"/c\", \"Setup.cmd\", \"-GameDir\", \"{game}\"],", "\"windows\": [],", 0,
       ":6:12: warning: setup: no command for Windows (\"windows\"); the installer works on other systems only"},
      {"\"Play*\"", "\"../Play*\"", 0,
       ":10:11: warning: play: \"../Play*\" leaves the build folder through \"..\"; it can't match a file the setup "
       "writes there"},
      {"\"Play*\"", "\"bin\\\\Play.exe\"", 0,
       ":10:11: warning: play: \"bin\\Play.exe\" can't match a launcher: one ends in .cmd, .lnk or .bat on Windows, "
       ".sh or .command elsewhere"},
      {"\"Play*\"", "\"Play*.SH.bak\"", 0,
       ":10:11: warning: play: \"Play*.SH.bak\" can't match a launcher: one ends in .cmd, .lnk or .bat on Windows, "
       ".sh or .command elsewhere"},
      {"\"Play*\"", "\"Play/\"", 0, ":10:11: warning: play: \"Play/\" ends with a separator; it matches folders, never a launcher"},
  });
}

TEST(Check, CatalogMistakes) {
  expectFindings("-check-catalog", goodCatalog, {
      {", \"platform\": \"Amiga\"", "", 1, ":3:3: error: [1].platform: missing"},
      {"\"title\": \"A\"", "\"title\": 3", 1, ":2:29: error: [0].title: expected a string, not a number"},
      {"\"title\": \"A\"", "\"titel\": \"A\"", 1, ":2:3: error: [0].title: missing"},
      {"\"o/a\"", "\"oa\"", 1, ":2:13: error: [0].repo: expected owner/name, not \"oa\""},
      {nullptr, "{\"repo\": \"o/a\"}", 1, ":1:1: error: expected an array, not an object"},
      {"\"DOS\" }", "\"DOS\", \"year\": 1990 }", 0, ":2:53: warning: [0].year: unknown key, never read"},
  });
}

// Every pattern the play check lets through can still find a launcher.
TEST(Check, PlayPatternsThatCanMatch) {
  scratchDir dir;
  const std::string file = dir / "launcher.json";
  // Each pattern tests one way to reach a launcher's ending: a wildcard in place of the extension,
  // capitals as in .CMD, or a set closing the name, as in comman[d]. In "Play[]].sh" the first "]"
  // is a member of the set, so the pattern matches "Play].sh". "*h" has no dot, yet fits any name
  // ending in .sh.
  for (const char* play : {"Play*", "*(kestro).*", "Play?.sh", "bin/Play.CMD", "[Pp]lay.bat", "Play.comman[d]",
                           "Play[]].sh", "*h", "./Play.sh"}) {
    // The c_str() pointer belongs to a temporary string that lives until the end of this
    // statement, long enough for edited() to copy from it. A mistake kept in a variable of its own
    // would be left with a dangling pointer. The status and first line given here aren't used.
    writeFile(file, edited(goodManifest, {"\"Play*\"", (std::string("\"") + play + "\"").c_str(), 0, ""}));
    const auto r = runProgram(KESTRO_BINARY, {"-check", file});
    EXPECT_EQ(r.status, 0) << play;
    // The status alone isn't enough: a warning that the pattern can't match also exits with 0, and
    // shows only here.
    EXPECT_EQ(r.err, "") << play;
  }
}

// The manifests and catalog this project builds with check clean: no warning.
TEST(Check, SamplesAreClean) {
  // The demo folder lies directly in the project's root, so its parent reaches both assets and
  // demo.
  const std::string root = std::string(KESTRO_DEMO_DIR) + "/..";
  for (const auto& [option, file] : std::vector<std::pair<std::string, std::string>>{
           {"-check", root + "/assets/game/launcher.json"},
           {"-check", root + "/demo/skyward-relay/launcher/launcher.json"},
           {"-check-catalog", root + "/assets/catalog.json"}}) {
    const auto r = runProgram(KESTRO_BINARY, {option, file});
    EXPECT_EQ(r.status, 0) << file;
    EXPECT_EQ(r.err, "") << file;
  }
}

// The build's checker: the same findings; with -strict a warning fails too.
TEST(Check, BuildCheckerAndStrict) {
  scratchDir dir;
  // One file for each outcome: only a warning, an error, and no finding. They are written once and
  // shared by all the runs below, which only read them.
  const std::string warned = dir / "warned.json", broken = dir / "broken.json", good = dir / "good.json";
  writeFile(good, goodManifest);
  writeFile(warned, edited(goodManifest, {"\"#2f8fd8\"", "\"teal\"", 0, ""}));
  // An empty play is an error in itself, so this file fails without -strict too.
  writeFile(broken, edited(goodManifest, {"\"Play*\"", "\"\"", 0, ""}));
  struct run {
    std::vector<std::string> args;
    int status;
    // The whole line, path included, unlike in mistake: the usage line has no path, and an
    // unreadable file is reported without line and column.
    std::string first;
  };
  // With -strict the finding keeps its place and wording, but "warning" becomes "error" and the
  // status 1. The good manifest is valid JSON, yet fails under -catalog because a catalog is an
  // array. Status 2 is kept for a call without a file, apart from the 1 of a failed check.
  const run runs[] = {
      {{good}, 0, ""},
      {{"-strict", good}, 0, ""},
      {{warned}, 0, warned + ":4:13: warning: accent: \"teal\" is not a colour written #rrggbb; the default red is used"},
      {{"-strict", warned}, 1, warned + ":4:13: error: accent: \"teal\" is not a colour written #rrggbb; the default red is used"},
      {{broken}, 1, broken + ":10:11: error: play: empty; no launcher would ever be found"},
      {{"-catalog", good}, 1, good + ":1:1: error: expected an array, not an object"},
      {{dir / "missing.json"}, 1, (dir / "missing.json") + ": error: cannot read this file"},
      {{}, 2, "usage: kestro_check [-strict] [-catalog] FILE"},
  };
  for (const run& r : runs) {
    // A program of its own, not the launcher: it takes a manifest unless -catalog is given, so
    // there is no -check option to pass.
    const auto got = runProgram(KESTRO_CHECKER_BINARY, r.args);
    EXPECT_EQ(got.status, r.status) << ::testing::PrintToString(r.args) << got.err;
    EXPECT_EQ(firstLine(got.err), r.first) << ::testing::PrintToString(r.args);
  }
}

} // namespace
} // namespace kestro

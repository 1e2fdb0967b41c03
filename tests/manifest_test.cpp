/*
 * Checks how JSON text becomes the launcher's saved state, its manifest and the catalog, and how a
 * state is written back. Tables pair an input with the exact text, fields or error wanted.
 * Decoding a state is lenient: it works over values already there and keeps what it could read
 * even when it reports an error. A manifest or catalog with a wrong type gives an error and no
 * value. The last tests need no JSON: they cover the choice by platform, the order of picked
 * choices and the name taken from a repository.
 */
#include "manifest.h"

#include <gtest/gtest.h>

#include "embed.h"

namespace kestro {
namespace {

// Compares the encoded text byte for byte, then decodes it again to check the round trip. An unset
// picked list is written as null and an empty one as [], and the two must stay apart on the way
// back.
TEST(ManifestState, EncodesExactBytes) {
  struct encodeCase {
    state st;
    std::string want;
  };
  const encodeCase cases[] = {
      {{"C:\\Users\\a<b>&c\\kestro", "D:\\Games\\Relay", "", std::nullopt},
       "{\n"
       "  \"root\": \"C:\\\\Users\\\\a\\u003cb\\u003e\\u0026c\\\\kestro\",\n"
       "  \"game\": \"D:\\\\Games\\\\Relay\",\n"
       "  \"built\": \"\",\n"
       "  \"picked\": null\n"
       "}"},
      {{"/home/u/kestro", "", "0123abcd", std::vector<std::string>{}},
       "{\n"
       "  \"root\": \"/home/u/kestro\",\n"
       "  \"game\": \"\",\n"
       "  \"built\": \"0123abcd\",\n"
       "  \"picked\": []\n"
       "}"},
      {{"/r", "/g", "", std::vector<std::string>{"hd", "a\"b"}},
       "{\n"
       "  \"root\": \"/r\",\n"
       "  \"game\": \"/g\",\n"
       "  \"built\": \"\",\n"
       "  \"picked\": [\n"
       "    \"hd\",\n"
       "    \"a\\\"b\"\n"
       "  ]\n"
       "}"},
      // Control characters escaped, UTF-8 as is, a byte that is not UTF-8 as U+FFFD.
      {{"/Spiele/\xc3\x84\t\n\x01", "/x\xff", "", std::nullopt},
       "{\n"
       "  \"root\": \"/Spiele/\xc3\x84\\t\\n\\u0001\",\n"
       "  \"game\": \"/x\xef\xbf\xbd\",\n"
       "  \"built\": \"\",\n"
       "  \"picked\": null\n"
       "}"},
  };
  for (const auto& c : cases) {
    const std::string got = encodeState(c.st);
    EXPECT_EQ(got, c.want);
    state back;
    ASSERT_TRUE(decodeState(got, back)) << got;
    // The byte FF was written as U+FFFD, so the original can't come back and the comparison is
    // left out. The test looks at Game alone, so a new row with such a byte in another field would
    // fail here.
    if (c.st.Game.find('\xff') == std::string::npos) {
      EXPECT_EQ(back.Root, c.st.Root);
      EXPECT_EQ(back.Game, c.st.Game);
      EXPECT_EQ(back.Built, c.st.Built);
      EXPECT_EQ(back.Picked, c.st.Picked);
    }
  }
}

// decodeState writes into a state that already holds values: a key that is missing or null leaves
// its field as it was, and an unknown key is passed over.
TEST(ManifestState, DecodesOverDefaults) {
  using list = std::optional<std::vector<std::string>>;
  struct decodeCase {
    std::string json;
    std::string err;  // empty: no error
    state want;
  };
  // Root, Game and Picked are filled so that a field wrongly reset shows up as a difference.
  const state base{"/home/u/kestro", "/old/game", "", std::vector<std::string>{"old"}};
  const decodeCase cases[] = {
      {R"({"picked": null, "root": null})", "", base},
      {R"({"game": "/g", "extra": {"x": [1]}, "picked": []})", "", {base.Root, "/g", "", list{std::vector<std::string>{}}}},
      {R"({"root": "/r", "game": "/g", "built": "abc", "picked": ["a", "b"]})", "", {"/r", "/g", "abc", list{std::vector<std::string>{"a", "b"}}}},
      {"null", "", base},
      {R"({"root": 5})", "root: expected a string", base},
      // Every key that decodes stays, before or after the bad one.
      {R"({"root": "/r", "picked": "a"})", "picked: expected an array", {"/r", base.Game, "", base.Picked}},
      {R"({"root": 5, "game": "/g", "built": "abc"})", "root: expected a string", {base.Root, "/g", "abc", base.Picked}},
      {R"({"picked": "a", "game": "/g", "root": "/r"})", "picked: expected an array", {"/r", "/g", "", base.Picked}},
      {R"({"root": 5, "game": 6, "picked": ["x"]})", "root: expected a string", {base.Root, base.Game, "", list{std::vector<std::string>{"x"}}}},
      {R"({"picked": ["a", 3]})", "picked[1]: expected a string", base},
      {R"(["/r"])", "expected an object", base},
      {R"({"root": "/r")", "parse error", base},
      {"", "parse error", base},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, since decodeState changes it in place and fields of one row would
    // otherwise show in the next.
    state st = base;
    const Status s = decodeState(c.json, st);
    if (c.err.empty()) {
      EXPECT_TRUE(s) << c.json << ": " << s.error().text();
    } else {
      ASSERT_FALSE(s) << c.json;
      EXPECT_NE(s.error().text().find(c.err), std::string::npos) << c.json << ": " << s.error().text();
    }
    // The fields are compared after an error too. With root 5, game "/g" and built "abc" the error
    // names root, yet Game and Built are taken over. A list is taken whole or not at all: ["a", 3]
    // leaves the old one.
    EXPECT_EQ(st.Root, c.want.Root) << c.json;
    EXPECT_EQ(st.Game, c.want.Game) << c.json;
    EXPECT_EQ(st.Built, c.want.Built) << c.json;
    EXPECT_EQ(st.Picked, c.want.Picked) << c.json;
  }
}

TEST(ManifestLoad, DecodesEveryKey) {
  const auto m = loadManifest(R"({
    "title": "T", "repo": "o/n", "accent": "#123456", "unknown": [1, {"a": 2}],
    "note": {"windows": "w", "default": "d"},
    "game": {"name": "G", "files": ["A.EXE|B.EXE", "C.DAT"], "steam": "S", "registry": ["HKLM\\K\\V"]},
    "sources": [{"repo": "o/s", "ref": "main", "dir": "s"}, null],
    "setup": {"windows": ["cmd", "/c", "{game}"]},
    "play": "Play*",
    "choices": [{"id": "hd", "label": "HD", "note": "n"}, {"id": "mu", "label": "Music"}]
  })");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Title, "T");
  EXPECT_EQ(m->Repo, "o/n");
  EXPECT_EQ(m->Accent, "#123456");
  EXPECT_EQ(m->Note, (std::map<std::string, std::string>{{"windows", "w"}, {"default", "d"}}));
  EXPECT_EQ(m->Game.Name, "G");
  EXPECT_EQ(m->Game.Files, (std::vector<std::string>{"A.EXE|B.EXE", "C.DAT"}));
  EXPECT_EQ(m->Game.Steam, "S");
  EXPECT_EQ(m->Game.Registry, std::vector<std::string>{"HKLM\\K\\V"});
  ASSERT_EQ(m->Sources.size(), 2u);
  EXPECT_EQ(m->Sources[0].Repo, "o/s");
  EXPECT_EQ(m->Sources[0].Ref, "main");
  EXPECT_EQ(m->Sources[0].Dir, "s");
  // The null entry in sources is neither dropped nor refused: it stands as a source with empty
  // fields, which is why the size above is 2.
  EXPECT_EQ(m->Sources[1].Repo, "");
  EXPECT_EQ(m->Setup.at("windows"), (std::vector<std::string>{"cmd", "/c", "{game}"}));
  EXPECT_EQ(m->Play, "Play*");
  ASSERT_EQ(m->Choices.size(), 2u);
  EXPECT_EQ(m->Choices[0].ID, "hd");
  EXPECT_EQ(m->Choices[0].Note, "n");
  EXPECT_EQ(m->Choices[1].Label, "Music");
  EXPECT_EQ(m->Choices[1].Note, "");
}

TEST(ManifestLoad, RefusesWrongTypes) {
  struct errCase {
    const char* json;
    const char* err;
  };
  // The message gives the path to the bad value, with list positions counted from 0. The last row
  // is a syntax error instead: the trailing comma is character 14, so the parser stops at the
  // brace in column 15.
  const errCase cases[] = {
      {R"({"title": 1})", "title: expected a string"},
      {R"({"note": ["x"]})", "note: expected an object"},
      {R"({"note": {"windows": 1}})", "note.windows: expected a string"},
      {R"({"game": []})", "game: expected an object"},
      {R"({"game": {"files": "A.EXE"}})", "game.files: expected an array"},
      {R"({"game": {"registry": [true]}})", "game.registry[0]: expected a string"},
      {R"({"sources": [{"ref": 1}]})", "sources[0].ref: expected a string"},
      {R"({"setup": ["cmd"]})", "setup: expected an object"},
      {R"({"setup": {"windows": "cmd"}})", "setup.windows: expected an array"},
      {R"({"choices": [1]})", "choices[0]: expected an object"},
      {R"({"choices": [{"id": "a", "note": 2}]})", "choices[0].note: expected a string"},
      {R"("title")", "expected an object"},
      {R"({"title": "T",})", "parse error at line 1, column 15"},
  };
  for (const auto& c : cases) {
    const auto m = loadManifest(c.json);
    ASSERT_FALSE(m) << c.json;
    EXPECT_NE(m.error().text().find(c.err), std::string::npos) << c.json << ": " << m.error().text();
  }
}

// Reads the data built into the program. Apart from decoding, it asks only that the needed fields
// are filled, so the texts themselves can change without touching this test.
TEST(ManifestLoad, EmbeddedManifestAndCatalog) {
  auto bytes = readEmbedded("game/launcher.json");
  ASSERT_TRUE(bytes);
  const auto m = loadManifest(*bytes);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_FALSE(m->Title.empty());
  EXPECT_FALSE(m->Game.Files.empty());

  const auto cat = loadCatalog();
  ASSERT_TRUE(cat) << cat.error().text();
  ASSERT_FALSE(cat->empty());
  for (const entry& e : *cat) {
    EXPECT_FALSE(e.Repo.empty());
    EXPECT_FALSE(e.Title.empty());
    EXPECT_FALSE(e.Platform.empty());
  }
}

TEST(ManifestLoad, CatalogErrors) {
  const auto rows = decodeCatalog(R"([{"repo": "o/a", "title": "A", "platform": "DOS", "x": 1}])");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Platform, "DOS");

  // Here the whole message is compared. The outermost value is a list, so the path starts with the
  // index, and one bad row fails the catalog although row 0 is good.
  EXPECT_EQ(decodeCatalog(R"({"repo": "o/a"})").error().text(), "expected an array");
  EXPECT_EQ(decodeCatalog(R"([{"repo": "o/a"}, {"title": 3}])").error().text(), "[1].title: expected a string");
}

// The entry for the running system wins, then "default", then an empty value. The key's presence
// decides, not its content, so a manifest can switch a default off for one system.
TEST(ManifestOps, PerOS) {
  const std::string os(osName);
  using table = std::map<std::string, std::string>;
  EXPECT_EQ(perOS(table{{os, ""}, {"default", "d"}}), "");  // present even if empty
  EXPECT_EQ(perOS(table{{"default", "d"}, {"other", "o"}}), "d");
  EXPECT_EQ(perOS(table{{"other", "o"}}), "");
  using setup = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(perOS(setup{{"other", {"x"}}}), std::vector<std::string>{});
  EXPECT_EQ(perOS(setup{{os, {"a", "b"}}, {"default", {"c"}}}), (std::vector<std::string>{"a", "b"}));
}

TEST(ManifestOps, Picked) {
  manifest m;
  m.Choices = {{"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}};
  // The result follows the manifest's order, not the caller's: c, a, x, a becomes a, c. The
  // unknown x is dropped and the repeated a appears once.
  EXPECT_EQ(m.picked({"c", "a", "x", "a"}), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(m.picked({}), std::vector<std::string>{});
}

TEST(ManifestOps, Name) {
  // The name is the last part of the repository once trailing slashes are gone. With nothing left,
  // as for "" or "/", it is ".", not an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"owner/somegame", "somegame"}, {"somegame", "somegame"}, {"owner/somegame/", "somegame"},
      {"owner/somegame//", "somegame"}, {"", "."}, {"/", "."},
  };
  for (const auto& [repo, want] : cases) {
    manifest m;
    m.Repo = repo;
    EXPECT_EQ(m.name(), want) << repo;
  }
}

} // namespace
} // namespace kestro

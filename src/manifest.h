// The three JSON documents: the launcher manifest, the catalog and the saved
// state of one kestro, the records they decode into, and the manifest's small
// operations. Missing or null keys leave a field as it was; a value of the
// wrong JSON type is an error; unknown keys are ignored.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/error.h"

namespace kestro {

// The system this program is built for, as the manifest's tables name it.
#ifdef _WIN32
inline constexpr std::string_view osName = "windows";
#else
inline constexpr std::string_view osName = "linux";
#endif

// A further repository downloaded before the setup runs.
struct source {
  std::string Repo;  // owner/name
  std::string Ref;   // branch, tag or revision
  std::string Dir;   // folder below the build root
};

// An optional component the user may tick.
struct choice {
  std::string ID;
  std::string Label;
  std::string Note;
};

// How to recognise and find the user's copy of the game.
struct gameRecord {
  std::string Name;
  std::vector<std::string> Files;     // each may hold "|" alternatives and wildcards
  std::string Steam;                  // folder below steamapps/common; empty: no Steam search
  std::vector<std::string> Registry;  // "HKLM\key\path\value"
};

// The launcher manifest ("launcher.json").
struct manifest {
  std::string Title;
  std::string Repo;
  std::string Accent;
  std::map<std::string, std::string> Note;
  gameRecord Game;
  std::vector<source> Sources;
  std::map<std::string, std::vector<std::string>> Setup;
  std::string Play;
  std::vector<choice> Choices;

  // The last element of Repo ("." when empty); names the build folder and state file.
  std::string name() const;
  // The ticked ids that name a choice, once each, in the manifest's order.
  std::vector<std::string> picked(const std::vector<std::string>& ticked) const;
  // Whether dir holds every required file.
  bool isGame(const std::string& dir) const;
  // The required files in words: "A.EXE or B.EXE and C.DAT".
  std::string filesText() const;
  // The first game folder found in the registry or the Steam libraries, and how.
  std::pair<std::string, std::string> findGame() const;
};

// The extensions (lower case) that make a file the setup left a launcher: on
// Windows, and on other systems.
inline constexpr std::array<std::string_view, 3> windowsLaunchers{".cmd", ".lnk", ".bat"};
inline constexpr std::array<std::string_view, 2> otherLaunchers{".sh", ".command"};

// The value for this system, else the one under "default", else an empty value.
template <class T>
T perOS(const std::map<std::string, T>& table) {
  if (auto it = table.find(std::string(osName)); it != table.end()) return it->second;
  if (auto it = table.find("default"); it != table.end()) return it->second;
  return T{};
}

// The Steam library folders of this computer: each Steam install that exists,
// then the libraries its "libraryfolders.vdf" lists (not checked), repeats kept.
std::vector<std::string> steamLibraries();
// The library folders a "libraryfolders.vdf" text lists, in order, each
// doubled backslash made one.
std::vector<std::string> vdfLibraries(std::string_view text);

// A catalog row.
struct entry {
  std::string Repo;
  std::string Title;
  std::string Platform;
};

// The saved choices of one kestro. Picked distinguishes no list (null) from an empty one.
struct state {
  std::string Root;
  std::string Game;
  std::string Built;
  std::optional<std::vector<std::string>> Picked;
};

// What decoding saw beyond its first error, for an author's check of a file:
// where the JSON syntax failed, every value of the wrong type, and every key
// that no field reads. Paths are written as the errors write them
// ("choices[1].label").
struct decodeNotes {
  struct wrongType {
    std::string path;
    std::string expected;  // "a string"
    std::string got;       // the JSON type found: "number"
  };
  struct unknownKey {
    std::string path;                // the key's own path
    std::string key;
    std::vector<std::string> known;  // the keys its object may hold
  };
  std::optional<std::size_t> syntaxByte;  // how far the parser read before it failed
  std::vector<wrongType> wrongTypes;
  std::vector<unknownKey> unknownKeys;
};

// Decodes a manifest; notes, when given, collects what a check reports.
[[nodiscard]] Result<manifest> loadManifest(std::string_view bytes, decodeNotes* notes = nullptr);
[[nodiscard]] Result<std::vector<entry>> decodeCatalog(std::string_view bytes, decodeNotes* notes = nullptr);
// Decodes bytes over st: keys present replace fields; on an error st may hold
// the keys decoded before it.
[[nodiscard]] Status decodeState(std::string_view bytes, state& st);
// The state file's exact bytes: keys in order, two-space indent, "<", ">" and
// "&" as \u003c \u003e \u0026, no newline at the end.
std::string encodeState(const state& st);

} // namespace kestro

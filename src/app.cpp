#include "app.h"

#include <cstdlib>
#include <filesystem>

#include "os/atomic.h"
#include "embed.h"
#include "os/fs.h"
#include "settings.h"
#include "ui/font.h"

namespace kestro {

namespace fs = std::filesystem;

namespace {

// The accent text as a colour: six hex digits, optionally after "#"; any
// unsigned hexadecimal number of at most 32 bits is read, and its low 24 bits
// count. Nothing for anything else.
std::optional<color> parseAccent(std::string s) {
  if (!s.empty() && s[0] == '#') s.erase(0, 1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
    if (v > 0xffffffffu) return std::nullopt;
  }
  return rgb(static_cast<std::uint32_t>(v & 0xffffff));
}

void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

} // namespace

Result<std::unique_ptr<App>> newApp(bool allGames) {
  auto a = std::make_unique<App>();
  a->lines = {""};
  a->accent = rgb(0xd0342c);

  const char* fonts[] = {"fonts/regular", "fonts/bold", "fonts/mono"};
  for (std::size_t i = 0; i < 3; i++) {
    auto bytes = readEmbedded(fonts[i]);
    if (!bytes) return std::unexpected(bytes.error());
    auto src = loadFont(*bytes);
    if (!src) return std::unexpected(src.error());
    a->srcs[i] = *src;
  }

  // Every child the installer starts inherits this.
  setEnv("KESTRO_LAUNCHER", "1");

  if (allGames) {
    auto games = loadCatalog();
    if (!games) return std::unexpected(Error::wrap("catalog.json: ", games.error()));
    a->isBuilt.assign(games->size(), false);
    a->games = std::move(*games);
    a->toPicker();
    a->title = "Kestro launcher " + std::string(version);
    return a;
  }

  auto bytes = readEmbedded("game/launcher.json");
  if (!bytes) return std::unexpected(bytes.error());
  auto m = loadManifest(*bytes);
  if (!m) return std::unexpected(Error::wrap("launcher.json: ", m.error()));
  a->load(std::move(*m));
  a->title = a->m.Title + " \u2014 kestro installer " + std::string(version);
  return a;
}

void App::load(manifest mf) {
  m = std::move(mf);
  scr = scrStart;
  st = state{};

  if (auto c = parseAccent(m.Accent)) accent = *c;

  stPath = join(join(configDir().value_or(home()), "kestro-launcher"), m.name() + ".json");
  st.Root = join(home(), "kestro");
  if (auto bytes = readFile(stPath)) {
    // A broken state file keeps what could be read over the defaults.
    (void)decodeState(*bytes, st);
  }

  if (m.isGame(st.Game)) {
    found = "The folder you chose before";
  } else if (std::string inBuild = join(repoDir(), "game"); m.isGame(inBuild)) {
    st.Game = inBuild;
    found = "Already in the build folder";
  } else {
    std::tie(st.Game, found) = m.findGame();
  }

  findLaunchers();
  if (!launchers.empty()) scr = scrDone;
}

std::string App::repoDir() const { return join(st.Root, m.name()); }

void App::save() const {
  makeDirs(pathText(fsPath(stPath).parent_path()));
  (void)writeAtomic(stPath, encodeState(st),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

} // namespace kestro

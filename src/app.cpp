#include "app.h"

#include <cstdlib>
#include <filesystem>

#include "os/atomic.h"
#include "embed.h"
#include "log.h"
#include "os/fs.h"
#include "settings.h"
#include "text.h"
#include "ui/font.h"

namespace kestro {

namespace fs = std::filesystem;

namespace {

// Why the state file at p, which exists, could not be read.
std::string unreadable(const std::string& p) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(fsPath(p), ec))) return "it is not a regular file";
  if (fs::file_size(fsPath(p), ec) > smallFile && !ec) return "it is larger than 1 MB";
  return "it cannot be read";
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

  stPath = absolute(join(join(configDir().value_or(home()), "kestro-launcher"), m.name() + ".json"));
  st.Root = join(home(), "kestro");
  stBad.clear();
  std::error_code ec;
  if (auto bytes = readFile(stPath, smallFile)) {
    // A broken state file keeps what could be read over the defaults.
    if (auto s = decodeState(*bytes, st); !s) stBad = "it is not a valid state: " + s.error().text();
  } else if (fs::status(fsPath(stPath), ec).type() != fs::file_type::not_found) {
    stBad = unreadable(stPath);
  }
  if (!stBad.empty()) note("state file %s not used: %s", stPath.c_str(), stBad.c_str());
  // Paths saved relative would move with the working folder.
  st.Root = absolute(st.Root);
  st.Game = absolute(st.Game);
  // A folder whose name is not UTF-8 can't be kept as text (the home folder
  // may be one): the root stays on screen and build refuses it; such a game
  // folder counts as not found.
  auto usable = [&](const std::string& p) {
    if (validUtf8(p)) return true;
    msg = std::string(notTextName);
    return false;
  };
  usable(st.Root);
  if (!usable(st.Game)) st.Game.clear();

  if (m.isGame(st.Game)) {
    found = "The folder you chose before";
  } else if (std::string inBuild = join(repoDir(), "game"); m.isGame(inBuild) && validUtf8(inBuild)) {
    st.Game = inBuild;
    found = "Already in the build folder";
  } else {
    std::tie(st.Game, found) = m.findGame();
    if (!usable(st.Game)) {
      st.Game.clear();
      found.clear();
    }
  }

  findLaunchers();
  if (!launchers.empty()) scr = scrDone;
}

void App::handOver(std::function<void()> fn) {
  later.push_back(std::move(fn));
  wakeLoop();
}

void App::wakeLoop() {
  if (wake) wake();
}

std::string App::repoDir() const { return join(st.Root, m.name()); }

void App::save() {
  makeDirs(pathText(fsPath(stPath).parent_path()));
  // A state file kept as a link stays one: the write goes to its target.
  std::string to = linkTarget(stPath);
  if (!stBad.empty()) {
    // What could not be used is kept, never overwritten: whatever stands at
    // the path is moved aside; a link goes as it is, its target untouched.
    const std::string bad = stPath + ".bad";
    std::error_code ec;
    fs::remove_all(fsPath(bad), ec);
    fs::rename(fsPath(stPath), fsPath(bad), ec);
    if (ec) {
      note("state file %s not saved: it could not be kept as %s: %s", stPath.c_str(), bad.c_str(),
           ec.message().c_str());
      return;
    }
    note("state file %s kept as %s", stPath.c_str(), bad.c_str());
    stBad.clear();
    to = stPath;
  }
  (void)writeAtomic(to, encodeState(st),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

} // namespace kestro

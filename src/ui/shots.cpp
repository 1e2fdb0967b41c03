// Screenshot mode: every eighth update sets up the next sample scene, and the
// frame drawn six updates later is saved as "screen-N.png". Nothing of the
// real flow runs; the ordinary screens draw the sample state.
#include <chrono>
#include <filesystem>
#include <mutex>

#include "app.h"
#include "os/fs.h"
#include "os/rawfile.h"
#include "ui/surface.h"

namespace kestro {

namespace fs = std::filesystem;

namespace {

// Written files are 0644 whatever the umask. Errors are ignored.
void fileMode(const std::string& p) {
  std::error_code ec;
  fs::permissions(fsPath(p), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ec);
}

// Two sample games and the program file of the second.
constexpr const char* firstTitle = "Harbor Lights";
constexpr const char* secondTitle = "Ember Tactics";
constexpr const char* secondProgram = "EMBER.EXE";

std::vector<std::string> sampleLines() {
  return {
      std::string("[2/11] Copying your copy of ") + firstTitle + " into game\\",
      "  Already in game\\ (skipping).",
      "",
      std::string("[3/11] ") + secondTitle + ": analysing " + secondProgram + " (seconds)",
      "  Already done (skipping).",
      "",
      std::string("[4/11] ") + secondTitle + ": finding every function (about 15 minutes, once)",
      "  Disassembling...",
  };
}

constexpr const char* failReason =
    "the Visual Studio Build Tools did not install. Install them with 'Desktop development with C++', then run "
    "Setup.cmd again.";

// A Steam library in the temporary folder holding empty stand-ins for the
// game's files, so the start screen finds the game. Errors are ignored.
std::string fakeSteamLibrary(const manifest& m) {
  std::string dir = join(join(join(join(tempDir(), "SteamLibrary"), "steamapps"), "common"), m.Game.Steam);
  makeDirs(dir);
  for (const std::string& f : m.Game.Files) {
    std::string name = f.substr(0, f.find('|'));
    std::string file;
    for (char c : name) file += c == '*' ? std::string("game") : c == '?' ? std::string("x") : std::string(1, c);
    if (int fd = raw::createFile(join(dir, file), 0644); fd >= 0) raw::closeFile(fd);
    fileMode(join(dir, file));
  }
  return dir;
}

} // namespace

void App::shotScene() {
  if (frame % 8 != 1) return;
  if (scr == scrPick) {
    // The picker is shown as it is: one shot, then the end.
    if (shotN > 0) quitting = true;
    return;
  }
  std::lock_guard lock(mu);
  start = std::chrono::steady_clock::now() - std::chrono::seconds(754);
  step = 4;
  steps = 11;
  stepText = std::string(secondTitle) + ": finding every function (about 15 minutes, once)";
  msg.clear();
  std::vector<std::string> sample = sampleLines();
  lines.assign(sample.begin(), sample.end());
  switch (shotN) {
    case 0:
      scr = scrStart;
      st.Game = fakeSteamLibrary(m);
      found = "Found in your Steam library";
      break;
    case 1:
      scr = scrStart;
      st.Game.clear();
      break;
    case 2:
    case 3:
      scr = scrWork;
      details = shotN == 3;
      break;
    case 4:
      scr = scrDone;
      launchers = {join(repoDir(), std::string(secondTitle) + " (kestro).cmd"),
                   join(repoDir(), std::string(firstTitle) + " (kestro).cmd")};
      break;
    case 5:
      scr = scrFail;
      logPath = "x";
      reason = failReason;
      for (const char* l : {"", "[1/11] Checking the tools the pipeline needs", "  Python: py -3",
                            "  Visual Studio 2022 with the C++ tools is not installed.",
                            "  Install the Visual Studio 2022 Build Tools with the C++ workload now (winget, about 3 GB, "
                            "asks for admin)? yes",
                            ""})
        lines.emplace_back(l);
      lines.push_back(std::string("Setup stopped: ") + failReason);
      break;
    case 6:
      if (m.Choices.empty()) {
        quitting = true;
        break;
      }
      scr = scrChoose;
      st.Picked.emplace();
      for (std::size_t i = 0; i < m.Choices.size(); i += 4) st.Picked->push_back(m.Choices[i].ID);
      break;
    default:
      quitting = true;
      break;
  }
}

void App::saveShot(const surface& dst) {
  makeDirs(shots);
  // A shot that can't be written is skipped; the run ends at the same point.
  std::string path = join(shots, "screen-" + std::to_string(shotN) + ".png");
  if (dst.png(path)) fileMode(path);
  shotN++;
}

} // namespace kestro

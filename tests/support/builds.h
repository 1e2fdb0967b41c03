// Test helpers for whole builds: the demo's code-hosting service on a loopback
// server, a game folder, starting a build and waiting for its end, and looks at
// what a build may leave behind (temporary archives, processes still running
// in a folder, the latter on Linux).
#pragma once
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "app.h"
#include "demo/service.h"
#include "support/env.h"

namespace kestro::testing {

// Temporary archives of downloads ("kestro-*.zip") left in folder.
inline std::vector<std::string> tempArchives(const std::string& folder) {
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::string n = e.path().filename().string();
    if (n.starts_with("kestro-") && n.ends_with(".zip")) left.push_back(n);
  }
  return left;
}

#ifndef _WIN32
// Processes, other than this one, working in folder or below it.
inline std::vector<int> processesIn(const std::string& folder) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) == ::getpid()) continue;
    std::error_code ec2;
    std::string cwd = std::filesystem::read_symlink(e.path() / "cwd", ec2).string();
    if (!ec2 && (cwd == folder || cwd.starts_with(folder + "/"))) found.push_back(std::stoi(n));
  }
  return found;
}
#endif

// A folder holding the sample game's files.
inline std::string sampleGame(const scratchDir& dir, const std::string& rel) {
  dir.file(rel + "/RELAY.EXE", "x");
  dir.file(rel + "/RELAY.DAT", "x");
  return dir / rel;
}

// The sample kestro's manifest, as its release serves it.
inline auto sampleManifest() {
  return loadManifest(readFile(std::string(KESTRO_DEMO_DIR) + "/skyward-relay/launcher/launcher.json"));
}

// Loads m into a as the installer does, with the game folder and build root
// set and the sources from the web host web, and starts a build.
inline void startBuild(App& a, const manifest& m, const std::string& web, const std::string& game,
                       const std::string& root) {
  a.lines = {""};
  a.web = web;
  a.load(m);
  a.st.Game = game;
  a.st.Root = root;
  a.build();
}

// Waits for the build task to end (a refused build has none), then runs its
// end step.
inline void endBuild(App& a) {
  if (a.task.joinable()) a.task.join();
  a.Update();
}

// The output lines of a's build, each ended by a line break.
// Whether a build log ends with the end record for code, after any number of
// seconds: how long a build takes is the machine's, not the test's.
inline bool endsWithExit(const std::string& log, const std::string& code) {
  return std::regex_search(log, std::regex("\n== exit code " + code + " after \\d+s\n$"));
}

inline std::string outputOf(App& a) {
  std::lock_guard lk(a.mu);
  std::string s;
  for (const auto& l : a.lines) s += l + "\n";
  return s;
}

} // namespace kestro::testing

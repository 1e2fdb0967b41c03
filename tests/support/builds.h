// Test helpers for whole builds: the demo's code-hosting service on a loopback
// server, a game folder, and looks at what a build may leave behind (temporary
// archives, processes still running in a folder).
#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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

// A folder holding the sample game's files.
inline std::string sampleGame(const scratchDir& dir, const std::string& rel) {
  dir.file(rel + "/RELAY.EXE", "x");
  dir.file(rel + "/RELAY.DAT", "x");
  return dir / rel;
}

} // namespace kestro::testing

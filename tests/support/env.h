// Test helpers: environment variables set for the length of one test,
// whole-file reads and writes, and waiting for a condition.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "support/scratch_dir.h"

namespace kestro::testing {

#ifdef _WIN32
// The C runtime's names for the POSIX calls; an empty value unsets.
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

// Sets (or with nullopt unsets) variables; restores them when destroyed.
struct Env {
  std::map<std::string, std::optional<std::string>> saved;
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  ~Env() {
    for (auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Waits up to about ten seconds for done() to hold; whether it did.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

} // namespace kestro::testing

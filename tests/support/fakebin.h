// Test helper: small stand-ins for outside programs, put first on PATH.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/env.h"

namespace kestro::testing {

struct FakeBin {
  scratchDir dir;
  Env env;
  FakeBin() {
    const char* path = std::getenv("PATH");
    env.set("PATH", dir.str() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  // Writes an executable shell script named name.
  void add(const std::string& name, const std::string& script) {
    writeFile(dir / name, "#!/bin/sh\n" + script + "\n");
    std::filesystem::permissions(dir / name, std::filesystem::perms(0755));
  }
};

// Waits up to about ten seconds for done() to hold; whether it did.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

} // namespace kestro::testing

// Test helper: small stand-ins for outside programs, put first on PATH.
#pragma once
#include <filesystem>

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

} // namespace kestro::testing

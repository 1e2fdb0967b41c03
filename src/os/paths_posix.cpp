#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "os/paths.h"

namespace kestro {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}
} // namespace

std::string home() {
  if (auto h = env("HOME")) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    return pw->pw_dir;
  return ".";
}

std::optional<std::string> configDir() {
  if (auto x = env("XDG_CONFIG_HOME")) return *x;
  if (auto h = env("HOME")) return join(*h, ".config");
  return std::nullopt;
}

std::string tempDir() { return env("TMPDIR").value_or("/tmp"); }

} // namespace kestro

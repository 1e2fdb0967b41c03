#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "os/paths.h"

namespace kestro {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The home folder from one lookup, so the configuration folder and the build
// root never disagree: $HOME when absolute, else the user database's entry.
std::optional<std::string> homeDir() {
  if (auto h = env("HOME"); h && h->starts_with('/')) return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return std::nullopt;
}

} // namespace

std::string home() { return homeDir().value_or("."); }

std::optional<std::string> configDir() {
  // A relative one is ignored, as the base-directory rules say.
  if (auto x = env("XDG_CONFIG_HOME"); x && x->starts_with('/')) return *x;
  if (auto h = homeDir()) return join(*h, ".config");
  return std::nullopt;
}

std::optional<std::string> cacheDir() {
  if (auto x = env("XDG_CACHE_HOME"); x && x->starts_with('/')) return *x;
  if (auto h = homeDir()) return join(*h, ".cache");
  return std::nullopt;
}

bool sameName(const std::string& a, const std::string& b) { return a == b; }

std::string tempDir() { return env("TMPDIR").value_or("/tmp"); }

} // namespace kestro

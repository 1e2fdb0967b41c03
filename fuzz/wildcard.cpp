// Fuzz target: a pattern and a name (split at the first NUL byte), matched as
// globbing does (case-sensitive) and as the game's file rule does (both sides
// lower-cased). For ASCII text the hand-written matcher must agree with the C
// library's fnmatch where their rules are the same: a well-formed pattern, no
// "[!" (which only the C library negates), no character classes.
#include <fnmatch.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files.h"
#include "wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nul = in.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string pattern(in.substr(0, nul)), name(in.substr(nul + 1));
  const bool hit = kestro::match(pattern, name);
  (void)kestro::match(kestro::lower(pattern), kestro::lower(name));
  if (hit && !kestro::wellFormed(pattern)) std::abort();
  if (!kestro::hasWildcard(pattern) && hit != (pattern == name)) std::abort();

  bool comparable = kestro::wellFormed(pattern) && name.find('\0') == std::string::npos;
  for (char c : pattern + name) comparable = comparable && static_cast<unsigned char>(c) < 0x80;
  for (const char* other : {"[!", "[:", "[=", "[."}) comparable = comparable && pattern.find(other) == std::string::npos;
  if (comparable && hit != (fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0)) std::abort();
  return 0;
}

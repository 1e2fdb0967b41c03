// Fuzz target: any text as Steam's "libraryfolders.vdf". Every library found
// is a non-empty quoted value of a "path" key, so there are never more of them
// than such keys.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t keys = 0;
  for (std::size_t at = text.find("\"path\""); at != std::string_view::npos; at = text.find("\"path\"", at + 1)) keys++;
  auto libs = kestro::vdfLibraries(text);
  if (libs.size() > keys) std::abort();
  for (const std::string& lib : libs)
    if (lib.empty() || lib.find('"') != std::string::npos) std::abort();
  return 0;
}

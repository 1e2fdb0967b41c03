// Fuzz target: any bytes as a launcher manifest, since a picked game's manifest
// comes from a release. Decoding gives an error or a record whose operations
// all work; its name is one path element.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = kestro::loadManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;
  const std::string name = m->name();
  if (name.empty() || name.find('/') != std::string::npos) std::abort();
  (void)kestro::perOS(m->Note);
  (void)kestro::perOS(m->Setup);
  (void)m->filesText();
  std::vector<std::string> ids;
  for (const kestro::choice& c : m->Choices) ids.push_back(c.ID);
  if (m->picked(ids).size() > m->Choices.size()) std::abort();
  return 0;
}

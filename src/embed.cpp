/*
 * Looks up embedded files, with an error for a missing name, and decodes the catalog.
 */
#include "embed.h"

namespace kestro {

Result<std::string_view> readEmbedded(std::string_view name) {
  // Only the view is returned; no bytes are copied.
  if (auto bytes = embeddedFile(name)) return *bytes;
  return std::unexpected(Error::make("open " + std::string(name) + ": file does not exist"));
}

Result<std::vector<entry>> loadCatalog() {
  auto bytes = readEmbedded("catalog.json");
  if (!bytes) return std::unexpected(bytes.error());
  return decodeCatalog(*bytes);
}

} // namespace kestro

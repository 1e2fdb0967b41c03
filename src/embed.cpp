#include "embed.h"

namespace kestro {

Result<std::string_view> readEmbedded(std::string_view name) {
  if (auto bytes = embeddedFile(name)) return *bytes;
  return std::unexpected(Error::make("open " + std::string(name) + ": file does not exist"));
}

} // namespace kestro

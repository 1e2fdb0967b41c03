// Fuzz target: any bytes as a catalog.
#include <cstdint>
#include <string_view>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kestro::decodeCatalog(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

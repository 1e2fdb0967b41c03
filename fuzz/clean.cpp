// Fuzz target: any console output through Clean, which must give what its
// RE2 form gives.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/clean_reference.h"
#include "term/term.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (kestro::term::Clean(in) != kestro::term::cleanWithRE2(in)) std::abort();
  return 0;
}

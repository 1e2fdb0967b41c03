// Fuzz target: any console output through Clean, which must give what its
// RE2 form gives and leave no escape byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/clean_reference.h"
#include "term/term.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = kestro::term::Clean(in);
  if (out != kestro::term::cleanWithRE2(in) || out.find('\x1b') != std::string::npos) std::abort();
  return 0;
}

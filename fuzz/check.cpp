// Fuzz target: any bytes through the author's check, as a manifest and as a
// catalog. The check never fails itself, and every finding points inside the
// text (at its end at most).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (kestro::document kind : {kestro::document::manifest, kestro::document::catalog})
    for (const kestro::finding& f : kestro::check(text, kind))
      if (f.offset > size || f.text.empty()) std::abort();
  return 0;
}

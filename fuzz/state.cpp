// Fuzz target: any bytes as a saved-state file. What decodes is written and
// read back: the same record, and the same bytes when written again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestro::state st;
  if (!kestro::decodeState(std::string_view(reinterpret_cast<const char*>(data), size), st)) return 0;
  const std::string bytes = kestro::encodeState(st);
  kestro::state back;
  if (!kestro::decodeState(bytes, back)) std::abort();
  if (back.Root != st.Root || back.Game != st.Game || back.Built != st.Built || back.Picked != st.Picked)
    std::abort();
  if (kestro::encodeState(back) != bytes) std::abort();
  return 0;
}

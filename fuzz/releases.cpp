// Fuzz target: a release list as the service might send it, and a version (the
// input's first line). The release announced is never this version.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t line = in.find('\n');
  std::string_view version = in.substr(0, line), list = line == std::string_view::npos ? "" : in.substr(line + 1);
  auto [tag, url] = kestro::newer(list, version);
  if (!tag.empty() && tag == version) std::abort();
  (void)url;
  return 0;
}

// Fuzz target: a setup's output through out, in the chunks between NUL bytes,
// fed 1 to 8 times by the first byte; when that byte is 0xFF, after 5000 line
// feeds, so that the 5000-line bound is reached at little cost. Every line
// feed starts a line, at most 5000 are kept, a kept line holds no line break
// or tab and is valid UTF-8, and the progress numbers are never negative.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app.h"
#include "wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* log = std::fopen("/dev/null", "w");
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t times = 1 + data[0] % 8;

  kestro::App a;
  a.lines = {""};
  std::size_t feeds = 0;
  if (data[0] == 0xFF) {
    feeds = 5000;
    a.out(std::string(feeds, '\n'), log);
  }
  for (std::size_t t = 0; t < times; t++) {
    for (std::size_t from = 0;;) {
      std::size_t nul = in.find('\0', from);
      a.out(in.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from), log);
      if (nul == std::string_view::npos) break;
      from = nul + 1;
    }
    feeds += static_cast<std::size_t>(std::count(in.begin(), in.end(), '\n'));
  }

  if (a.lines.size() != std::min<std::size_t>(5000, feeds + 1)) std::abort();
  for (const std::string& l : a.lines) {
    if (l.find_first_of("\n\r\t") != std::string::npos) std::abort();
    for (std::size_t i = 0; i < l.size();)
      if (kestro::nextChar(l, i) > 0x10FFFF) std::abort();
  }
  if (a.step < 0 || a.steps < 0) std::abort();
  return 0;
}

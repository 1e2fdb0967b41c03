// Fuzz target: console output read in pieces cut anywhere. The first byte
// seeds where the reads end; the rest is the output. Through a Cleaner the
// pieces must give the text Clean gives the whole, and through out the same
// lines, progress and percentage as the whole read at once; no escape byte is
// left in the text.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "term/term.h"

namespace {

struct fed {
  std::string text;
  kestro::App app;
};

void feed(fed& f, const std::vector<std::string_view>& reads) {
  f.app.lines = {""};
  kestro::term::Cleaner clean;
  for (std::string_view r : reads) {
    std::string c = clean.Clean(r);
    f.text += c;
    f.app.out(c, nullptr);
  }
  std::string c = clean.End();
  f.text += c;
  f.app.out(c, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::minstd_rand rng(data[0]);
  std::vector<std::string_view> reads;
  for (std::size_t i = 0; i < in.size();) {
    std::size_t n = 1 + rng() % (data[0] % 16 + 1);
    reads.push_back(in.substr(i, n));
    i += n;
  }
  fed whole, cut;
  feed(whole, {in});
  feed(cut, reads);
  if (whole.text != kestro::term::Clean(in) || cut.text != whole.text) std::abort();
  if (whole.text.find('\x1b') != std::string::npos) std::abort();
  if (cut.app.lines != whole.app.lines || cut.app.step != whole.app.step || cut.app.steps != whole.app.steps ||
      cut.app.stepText != whole.app.stepText || cut.app.percent != whole.app.percent)
    std::abort();
  return 0;
}

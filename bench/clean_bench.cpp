// Clean's throughput on a console log, for bench/clean.sh.
//   clean_bench make FILE MB   writes a seeded log of MB megabytes
//   clean_bench time FILE      cleans FILE in 4096-byte chunks, as the build
//                              task does, and prints the median MB/s of 5 runs
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "term/term.h"

namespace {

// A log as a setup program writes it into a console: coloured lines with CR LF
// ends, progress bars redrawn with bare CRs, cursor moves, window titles and
// keypad modes.
int make(const char* path, long mb) {
  std::mt19937_64 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* words[] = {"Compiling", "module", "Downloading", "package", "setup", "ok",
                         "resolving", "deltas", "Writing", "objects:", "done.", "warning:"};
  const std::size_t want = static_cast<std::size_t>(mb) * 1000 * 1000;
  std::string out;
  out.reserve(want + 512);
  while (out.size() < want) {
    switch (pick(10)) {
      case 0: {  // a progress bar redrawn in place
        for (int p = 0; p <= 100; p += 10 + pick(15)) {
          out += "\r\x1b[2K\x1b[1;36m" + std::to_string(p) + "%\x1b[0m [";
          out.append(static_cast<std::size_t>(p / 4), '=');
          out += ">\x1b[" + std::to_string(26 - p / 4) + "C]";
        }
        out += "\r\n";
        break;
      }
      case 1:  // a window title
        out += "\x1b]0;Setup - step " + std::to_string(pick(100)) + "\x07";
        break;
      case 2:  // a redraw at the start of a row
        out += "\x1b[" + std::to_string(1 + pick(50)) + ";1H\x1b[K";
        break;
      case 3:
        out += pick(2) ? "\x1b=" : "\x1b>";
        out += "\x1b[?25l\x1b[?25h";
        break;
      default: {  // a coloured line of words
        const int n = 4 + pick(10);
        out += "\x1b[" + std::to_string(30 + pick(8)) + "m";
        for (int i = 0; i < n; ++i) {
          out += words[pick(12)];
          out += pick(6) ? " " : "\x1b[C";
        }
        out += "\x1b[m\r\n";
      }
    }
  }
  std::ofstream f(path, std::ios::binary);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  return f ? 0 : 1;
}

int time(const char* path) {
  std::ifstream f(path, std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (log.empty()) return 1;
  std::vector<double> rates;
  std::size_t kept = 0;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < log.size(); i += 4096)
      kept += kestro::term::Clean(std::string_view(log).substr(i, 4096)).size();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    rates.push_back(static_cast<double>(log.size()) / 1e6 / dt.count());
  }
  std::sort(rates.begin(), rates.end());
  std::printf("%.1f\n", rates[rates.size() / 2]);
  std::fprintf(stderr, "kept %zu bytes per run of %zu\n", kept / 5, log.size());
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) return make(argv[2], std::atol(argv[3]));
  if (mode == "time" && argc == 3) return time(argv[2]);
  std::fprintf(stderr, "usage: clean_bench make FILE MB | clean_bench time FILE\n");
  return 2;
}

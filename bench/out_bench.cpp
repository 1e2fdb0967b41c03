// out's throughput and the memory a long setup costs, for bench/out.sh.
//   out_bench make FILE MB   writes a seeded setup output of MB megabytes
//   out_bench time FILE      feeds FILE through Clean and out in 4096-byte
//                            chunks, as the build task does (5000 lines kept),
//                            and prints the median MB/s of 5 runs
//   out_bench flood MB       runs a setup in a pseudo terminal that prints MB
//                            megabytes, reads it as the build task does, and
//                            prints this process's peak memory in MB
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app.h"
#include "term/term.h"

namespace {

// Setup output as a console shows it: coloured "[n/m]" progress lines,
// percentages redrawn with bare carriage returns, plain log lines with tabs.
int make(const char* path, long mb) {
  std::mt19937_64 rng(20250131);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* words[] = {"Compiling", "module", "Linking", "object", "levels", "ok",
                         "reading", "textures", "Writing", "files:", "done.", "warning:"};
  const std::size_t want = static_cast<std::size_t>(mb) * 1000 * 1000;
  std::string out;
  out.reserve(want + 512);
  int step = 0;
  while (out.size() < want) {
    switch (pick(8)) {
      case 0: {  // a progress line
        ++step;
        out += "\x1b[1;34m[" + std::to_string(step) + "/" + std::to_string(step + 1 + pick(100)) + "]\x1b[0m ";
        out += words[pick(12)];
        out += " ";
        out += words[pick(12)];
        out += "\r\n";
        break;
      }
      case 1: {  // a percentage redrawn in place
        for (int p = 0; p <= 100; p += 5 + pick(20)) out += "\r  " + std::to_string(p) + "%";
        out += "\r  100%\r\n";
        break;
      }
      default: {  // a coloured log line
        const int n = 4 + pick(10);
        out += "\x1b[" + std::to_string(30 + pick(8)) + "m";
        for (int i = 0; i < n; ++i) {
          out += words[pick(12)];
          out += pick(8) ? " " : "\t";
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
  std::int64_t steps = 0;
  for (int run = 0; run < 5; ++run) {
    kestro::App a;
    a.lines = {""};
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < log.size(); i += 4096)
      a.out(kestro::term::Clean(std::string_view(log).substr(i, 4096)), nullptr);
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    rates.push_back(static_cast<double>(log.size()) / 1e6 / dt.count());
    steps += a.steps;
    if (a.lines.size() > 5000) return 1;
  }
  std::sort(rates.begin(), rates.end());
  // out alone, on chunks cleaned beforehand.
  std::vector<std::string> cleaned;
  for (std::size_t i = 0; i < log.size(); i += 4096) cleaned.push_back(kestro::term::Clean(std::string_view(log).substr(i, 4096)));
  kestro::App b;
  b.lines = {""};
  const auto t0 = std::chrono::steady_clock::now();
  for (const std::string& c : cleaned) b.out(c, nullptr);
  const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
  std::fprintf(stderr, "out alone: %.1f MB/s; last step seen: %lld\n", static_cast<double>(log.size()) / 1e6 / dt.count(),
               static_cast<long long>(steps / 5));
  std::printf("%.1f\n", rates[2]);
  return 0;
}

int flood(long mb) {
  std::string script = "yes '\x1b[32m[1/2]\x1b[0m a long line of setup output, again and again' | head -c " +
                       std::to_string(mb) + "000000";
  auto proc = kestro::term::Start(".", "sh", {"-c", script});
  if (!proc) {
    std::fprintf(stderr, "%s\n", proc.error().text().c_str());
    return 1;
  }
  kestro::App a;
  a.lines = {""};
  char buf[4096];
  for (;;) {
    auto n = proc->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    a.out(kestro::term::Clean(std::string_view(buf, *n)), nullptr);
  }
  (void)proc->Wait();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.1f\n", static_cast<double>(ru.ru_maxrss) / 1024);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) return make(argv[2], std::atol(argv[3]));
  if (mode == "time" && argc == 3) return time(argv[2]);
  if (mode == "flood" && argc == 3) return flood(std::atol(argv[2]));
  std::fprintf(stderr, "usage: out_bench make FILE MB | time FILE | flood MB\n");
  return 2;
}

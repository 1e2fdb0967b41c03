// fetch's download step, for bench/download.sh.
//   download_bench HOST REPO   downloads REPO's archive at "main" from HOST
//                              three times and prints the median MB/s
// The archive served is not a zip file, so fetch stops right after the
// download, at the first look into it, and deletes its temporary file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fetch.h"
#include "os/paths.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: download_bench HOST REPO BYTES\n");
    return 2;
  }
  std::string host = argv[1], repo = argv[2];
  double bytes = std::stod(argv[3]);
  std::string dest = kestro::join(kestro::tempDir(), "kestro-download-bench");
  std::vector<double> rates;
  for (int run = 0; run < 3; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    auto got = kestro::fetch(repo, "main", dest, host);
    std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    // Only the unpacking may fail: the download itself has to succeed.
    if (!got && got.error().text().starts_with("downloading")) {
      std::fprintf(stderr, "%s\n", got.error().text().c_str());
      return 1;
    }
    rates.push_back(bytes / 1e6 / dt.count());
  }
  std::filesystem::remove_all(dest);
  std::sort(rates.begin(), rates.end());
  std::printf("%.1f\n", rates[1]);
  return 0;
}

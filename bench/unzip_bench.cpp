// Times unzip on the archive named by KESTRO_UNZIP_ZIP, unpacking into the
// folder KESTRO_UNZIP_DEST, which is emptied (untimed) before every run; and
// inflating alone, every entry read into memory by as many threads as unzip
// writes with, which bounds what unpacking can reach.
// bench/unzip.sh makes the archive and times the peer tools beside it.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fetch.h"
#include "os/os.h"

namespace {

void unpackArchive(benchmark::State& state) {
  const char* zip = std::getenv("KESTRO_UNZIP_ZIP");
  const char* dest = std::getenv("KESTRO_UNZIP_DEST");
  if (zip == nullptr || dest == nullptr) {
    state.SkipWithError("set KESTRO_UNZIP_ZIP and KESTRO_UNZIP_DEST");
    return;
  }
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dest);
    state.ResumeTiming();
    if (auto s = kestro::unzip(zip, dest); !s) {
      state.SkipWithError(s.error().text().c_str());
      return;
    }
    state.PauseTiming();
    for (const auto& e : std::filesystem::recursive_directory_iterator(dest))
      if (e.is_regular_file()) bytes += static_cast<std::int64_t>(e.file_size());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
}

void inflateOnly(benchmark::State& state) {
  const char* zip = std::getenv("KESTRO_UNZIP_ZIP");
  if (zip == nullptr) {
    state.SkipWithError("set KESTRO_UNZIP_ZIP");
    return;
  }
  std::atomic<std::int64_t> bytes{0};
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    std::atomic<zip_int64_t> next{0};
    auto work = [&] {
      int err = 0;
      zip_t* za = zip_open(zip, ZIP_RDONLY, &err);
      if (za == nullptr) {
        failed = true;
        return;
      }
      const zip_int64_t n = zip_get_num_entries(za, 0);
      auto buf = std::make_unique_for_overwrite<char[]>(256 * 1024);
      for (zip_int64_t i; (i = next.fetch_add(1)) < n;) {
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (f == nullptr) continue;
        for (zip_int64_t r; (r = zip_fread(f, buf.get(), 256 * 1024)) > 0;) bytes += r;
        zip_fclose(f);
      }
      zip_discard(za);
    };
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < std::clamp(std::thread::hardware_concurrency(), 1u, 4u); t++) threads.emplace_back(work);
  }
  if (failed) state.SkipWithError("cannot open the archive");
  state.SetBytesProcessed(bytes);
}

} // namespace

BENCHMARK(unpackArchive)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(inflateOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // As the installer starts.
  kestro::settleTimeZone();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

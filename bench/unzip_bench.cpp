// Times unzip on the archive named by KESTRO_UNZIP_ZIP, unpacking into the
// folder KESTRO_UNZIP_DEST, which is emptied (untimed) before every run.
// bench/unzip.sh makes the archive and times the peer tools beside it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

} // namespace

BENCHMARK(unpackArchive)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  // As the installer starts.
  kestro::settleTimeZone();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

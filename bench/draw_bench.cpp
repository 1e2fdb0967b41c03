// Draw of the start and choice screens, and of the picker over a large
// catalog: whole frames as the window draws them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "app.h"
#include "embed.h"
#include "ui/font.h"
#include "ui/surface.h"

namespace kestro {
namespace {

// Fills an App by hand with what a frame shows, so no window runs and no manifest is loaded. The
// caller picks the scale k and the screen; fonts go into srcs in the order regular, bold, mono.
std::unique_ptr<App> sample(double k, screen scr) {
  auto a = std::make_unique<App>();
  const char* names[] = {"fonts/regular", "fonts/bold", "fonts/mono"};
  for (std::size_t i = 0; i < 3; ++i) a->srcs[i] = *loadFont(*embeddedFile(names[i]));
  a->k = k;
  a->accent = rgb(0x2f8fd8);
  a->m.Title = "Skyward Relay";
  a->m.Repo = "tarnquill/skyward-relay";
  a->m.Game.Name = "Skyward Relay";
  a->m.Game.Files = {"RELAY.EXE", "RELAY.DAT"};
  a->m.Note = {{"default",
                "The first build downloads its compiler and tools into the build folder and takes about ten "
                "minutes. Later builds reuse them."}};
  a->m.Choices = {{"gl", "OpenGL renderer", "Fast on most cards"},
                  {"vk", "Vulkan renderer", "Newer cards"},
                  {"snd", "Sound pack", ""},
                  {"hd", "High-resolution textures", "Large download"},
                  {"mods", "Mod loader", "Loads mods from the mods folder"}};
  // Two of the five keys in Choices, so the choice screen has both picked and unpicked entries.
  a->st.Picked = std::vector<std::string>{"vk", "hd"};
  a->st.Root = "/home/player/kestro";
  a->found = "Found in your Steam library";
  a->scr = scr;
  return a;
}

void drawScreen(benchmark::State& s, screen scr) {
  double k = static_cast<double>(s.range(0));
  auto a = sample(k, scr);
  // A real game folder, so the start screen shows its found state.
  auto dir = std::filesystem::temp_directory_path() / "kestro-draw-bench";
  std::filesystem::create_directories(dir);
  // The names have to match Game.Files in sample; one byte of content each is enough here.
  for (auto f : {"RELAY.EXE", "RELAY.DAT"}) std::ofstream(dir / f) << "x";
  a->st.Game = dir.string();
  // The 900 by 580 layout in device pixels: k = 2 gives 1800 by 1160.
  auto dst = *surface::image(static_cast<int>(900 * k), static_cast<int>(580 * k), k);
  // Only this loop is timed; the setup above and the folder's removal below stay out of the
  // result.
  for (auto _ : s) {
    a->Draw(dst);
    // Completes any drawing cairo still has pending, so its cost counts in this frame.
    cairo_surface_flush(dst.img);
  }
  std::filesystem::remove_all(dir);
}

void BM_DrawStart(benchmark::State& s) { drawScreen(s, scrStart); }
void BM_DrawChoose(benchmark::State& s) { drawScreen(s, scrChoose); }

// The picker over a catalog of 5,000 entries on 12 platforms, scrolled to its middle.
void BM_DrawPick5000(benchmark::State& s) {
  double k = static_cast<double>(s.range(0));
  auto a = sample(k, scrPick);
  // Drops the sample game's title, files and choices; the picker gets its entries from games.
  a->m = manifest{};
  a->games.emplace();
  // The last entry, i = 4999, is "o/g4999" on platform "P7", as 4999 % 12 is 7.
  for (int i = 0; i < 5000; ++i)
    a->games->push_back({"o/g" + std::to_string(i), "Game number " + std::to_string(i), "P" + std::to_string(i % 12)});
  // One flag per entry, so the length has to follow the number of games.
  a->isBuilt.assign(5000, false);
  a->pickRow = 800;
  auto dst = *surface::image(static_cast<int>(900 * k), static_cast<int>(580 * k), k);
  for (auto _ : s) {
    a->Draw(dst);
    cairo_surface_flush(dst.img);
  }
}

// Each Arg is the scale read through range(0); 2 draws four times the pixels of 1.
BENCHMARK(BM_DrawStart)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawChoose)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawPick5000)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kestro

BENCHMARK_MAIN();

// Huge output lines, for bench/lines.sh.
//   lines_bench draw     draws the work screen with its details and the fail
//                        screen, each with 14 output lines of 100,000
//                        characters and then of 80, and prints each one's
//                        median milliseconds per frame; last line the ratio
//   lines_bench end      runs a setup that prints one line of 10 MB, reads
//                        it as the build task does, and prints the
//                        milliseconds from its last byte to the end step
//                        drawn (the fail screen)
//   lines_bench memory   runs a setup that prints 5,000 lines of 1 MiB, read
//                        as the build task does, and prints this process's
//                        peak memory in MB
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app.h"
#include "embed.h"
#include "term/term.h"
#include "ui/font.h"
#include "ui/surface.h"

namespace {

using clock_ = std::chrono::steady_clock;

std::unique_ptr<kestro::App> drawing() {
  auto a = std::make_unique<kestro::App>();
  const char* names[] = {"fonts/regular", "fonts/bold", "fonts/mono"};
  for (std::size_t i = 0; i < 3; ++i) a->srcs[i] = *kestro::loadFont(*kestro::embeddedFile(names[i]));
  a->k = 1;
  a->accent = kestro::rgb(0x2f8fd8);
  a->m.Title = "Skyward Relay";
  a->lines = {""};
  a->start = clock_::now();
  return a;
}

// A compiler's command line of n characters.
std::string commandLine(std::size_t n) {
  std::string s = "/usr/bin/c++ -DRELAY_GL=1 -O2 -std=c++20";
  for (int i = 0; s.size() < n; ++i) s += " -I/home/player/kestro/relay/third_party/lib" + std::to_string(i) + "/include";
  s.resize(n);
  return s;
}

// The median milliseconds of a frame of screen scr with 14 lines of n
// characters, the last one still being received.
double frameMs(kestro::screen scr, std::size_t n) {
  auto a = drawing();
  const std::string line = commandLine(n);
  for (int i = 0; i < 13; ++i) a->out(line + "\r\n", nullptr);
  a->out(line, nullptr);
  a->scr = scr;
  a->details = true;
  a->reason = "The setup ended with exit code 1. First error: src/render/opengl_backend.cpp:12:5: error: 'glFoo' was "
              "not declared in this scope";
  auto dst = *kestro::surface::image(900, 580, 1);
  a->Draw(dst);  // faces made, text shaped once
  std::vector<double> ms;
  for (int i = 0; i < 15; ++i) {
    // A line in progress grows between frames, as while a setup prints.
    a->out("x", nullptr);
    const auto t0 = clock_::now();
    a->Draw(dst);
    cairo_surface_flush(dst.img);
    ms.push_back(std::chrono::duration<double, std::milli>(clock_::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

int draw() {
  const double work = frameMs(kestro::scrWork, 100000), work80 = frameMs(kestro::scrWork, 80);
  const double fail = frameMs(kestro::scrFail, 100000), fail80 = frameMs(kestro::scrFail, 80);
  std::printf("work screen, details shown: %.2f ms a frame with 100,000-character lines, %.2f ms with 80\n", work,
              work80);
  std::printf("fail screen: %.2f ms a frame with 100,000-character lines, %.2f ms with 80\n", fail, fail80);
  std::printf("%.1fx\n", (work + fail) / (work80 + fail80));
  return 0;
}

// Reads a setup running script as the build task does; the time its last
// byte arrived.
clock_::time_point readSetup(kestro::App& a, const std::string& script) {
  auto proc = kestro::term::Start(".", "sh", {"-c", script});
  if (!proc) {
    std::fprintf(stderr, "%s\n", proc.error().text().c_str());
    std::exit(1);
  }
  char buf[4096];
  kestro::term::Cleaner clean;
  clock_::time_point last = clock_::now();
  for (;;) {
    auto n = proc->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    last = clock_::now();
    a.out(clean.Clean(std::string_view(buf, *n)), nullptr);
  }
  a.out(clean.End(), nullptr);
  (void)proc->Wait();
  return last;
}

int end() {
  auto a = drawing();
  a->scr = kestro::scrWork;
  a->details = true;
  const auto last = readSetup(*a, "head -c 10000000 /dev/zero | tr '\\0' x; echo; exit 3");
  a->finish(3, nullptr);
  std::vector<std::function<void()>> later;
  {
    std::lock_guard lk(a->mu);
    later.swap(a->later);
  }
  // The end step without its look for launchers: the fail screen, drawn.
  a->scr = kestro::scrFail;
  auto dst = *kestro::surface::image(900, 580, 1);
  a->Draw(dst);
  cairo_surface_flush(dst.img);
  std::printf("%.1f\n", std::chrono::duration<double, std::milli>(clock_::now() - last).count());
  return 0;
}

int memory() {
  kestro::App a;
  a.lines = {""};
  readSetup(a, "line=$(head -c 1048575 /dev/zero | tr '\\0' x); i=0; while [ $i -lt 5000 ]; do echo \"$line\"; "
               "i=$((i+1)); done");
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.1f\n", static_cast<double>(ru.ru_maxrss) / 1024);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "draw") return draw();
  if (mode == "end") return end();
  if (mode == "memory") return memory();
  std::fprintf(stderr, "usage: lines_bench draw | end | memory\n");
  return 2;
}

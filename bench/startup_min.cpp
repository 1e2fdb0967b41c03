// The limit for bench/startup.sh: the least an SDL and Cairo program does to
// show its first frame. A window of the installer's size (900 x 580 units at
// KESTRO_SCALE, else 1), one frame painted by Cairo and presented as the
// installer presents it (copied to the window's own pixels, no GPU). Writes
// the wall-clock time of the present, in nanoseconds since the epoch, and ends.
#include <SDL.h>
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int, char**) {
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 1;
  const char* s = std::getenv("KESTRO_SCALE");
  const double k = s ? std::atof(s) : 1;
  const int w = static_cast<int>(900 * k), h = static_cast<int>(580 * k);
  SDL_Window* win = SDL_CreateWindow("startup", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                     SDL_WINDOW_ALLOW_HIGHDPI);
  if (!win) return 1;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(img);
  cairo_set_source_rgb(cr, 0.08, 0.09, 0.12);
  cairo_paint(cr);
  cairo_rectangle(cr, 0, 0, w, 96 * k);
  cairo_set_source_rgb(cr, 0.04, 0.05, 0.08);
  cairo_fill(cr);
  cairo_surface_flush(img);
  SDL_Surface* dst = SDL_GetWindowSurface(win);
  SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(img), w, h, 32,
                                                        cairo_image_surface_get_stride(img), SDL_PIXELFORMAT_ARGB8888);
  if (!dst || !src || SDL_BlitSurface(src, nullptr, dst, nullptr) != 0 || SDL_UpdateWindowSurface(win) != 0) return 1;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  std::fflush(stdout);
  std::_Exit(0);
}

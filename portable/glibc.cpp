// Functions of glibc newer than 2.34 that the static C++ runtime and the
// libraries call, made here from older ones, so that the portable program
// runs on glibc 2.34 (Ubuntu 22.04, SteamOS 3, Fedora 35): the linker takes
// the program's own definition over the C library's. Only the portable Linux
// build has this file.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// The program's own: the libraries it loads (the desktop's) keep glibc's.
__asm__(".hidden _dl_find_object\n.hidden hypot\n.hidden arc4random\n.hidden arc4random_buf");

extern "C" {

// The unwinder (libgcc_eh) asks glibc 2.35 for the frame tables of the object
// that holds a code address; the loaded objects' program headers tell the same.
int _dl_find_object(void* address, dl_find_object* result) noexcept {
  struct search {
    std::uintptr_t at;
    dl_find_object* out;
    bool found;
  } s{reinterpret_cast<std::uintptr_t>(address), result, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        auto* s = static_cast<search*>(data);
        std::uintptr_t low = UINTPTR_MAX, high = 0;
        bool holds = false;
        const void* frames = nullptr;
        for (int i = 0; i < info->dlpi_phnum; i++) {
          const ElfW(Phdr)& h = info->dlpi_phdr[i];
          const std::uintptr_t start = info->dlpi_addr + h.p_vaddr;
          if (h.p_type == PT_LOAD) {
            low = start < low ? start : low;
            high = start + h.p_memsz > high ? start + h.p_memsz : high;
            holds |= s->at >= start && s->at < start + h.p_memsz;
          } else if (h.p_type == PT_GNU_EH_FRAME) {
            frames = reinterpret_cast<const void*>(start);
          }
        }
        if (!holds) return 0;
        *s->out = {};
        s->out->dlfo_map_start = reinterpret_cast<void*>(low);
        s->out->dlfo_map_end = reinterpret_cast<void*>(high);
        s->out->dlfo_eh_frame = const_cast<void*>(frames);
        s->found = true;
        return 1;
      },
      &s);
  if (!s.found) return -1;
  Dl_info info;
  void* map = nullptr;
  if (dladdr1(address, &info, &map, RTLD_DL_LINKMAP) != 0) result->dlfo_link_map = static_cast<link_map*>(map);
  return 0;
}

// glibc 2.35 gave hypot a new version (errno set as the standard says, for
// the same results); the one every glibc has does the computing here.
double hypotOld(double x, double y);
__asm__(".symver hypotOld, hypot@GLIBC_2.2.5");
double hypot(double x, double y) noexcept { return hypotOld(x, y); }

// Random bytes from the kernel (glibc 2.36 names them arc4random: std::random_device
// and expat ask for them), from /dev/urandom where getrandom is missing.
void arc4random_buf(void* to, std::size_t n) noexcept {
  auto* p = static_cast<unsigned char*>(to);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      got = fd < 0 ? -1 : read(fd, p, n);
      if (fd >= 0) close(fd);
      if (got <= 0) std::abort();
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}
std::uint32_t arc4random() noexcept {
  std::uint32_t v;
  arc4random_buf(&v, sizeof v);
  return v;
}

}  // extern "C"

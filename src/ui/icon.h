// The program's icon for its window: the embedded "icon.png", made at build
// time from assets/kestro.svg (the Windows exe carries the same drawing as its
// icon resource).
#pragma once
#include <cstdint>
#include <vector>

#include "os/error.h"

namespace kestro {

// A square picture, row by row from the top: 32-bit words 0xAARRGGBB with
// straight (not premultiplied) alpha, as a window system takes an icon.
struct iconImage {
  int size = 0;
  std::vector<std::uint32_t> argb;
};

[[nodiscard]] Result<iconImage> windowIcon();

} // namespace kestro

// SHA-256 of a stream of bytes, fed piece by piece, so a download is hashed as
// it arrives. Written here because no library the program links offers one on
// every system it is built for (the TLS back end differs between them).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

struct sha256 {
  std::array<std::uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<unsigned char, 64> block{};
  std::size_t used = 0;       // bytes waiting in block
  std::uint64_t length = 0;   // bytes fed so far

  // Feeds the next bytes.
  void add(std::string_view bytes);
  // The digest of everything fed, as 64 lower-case hexadecimal digits. The
  // state is spent afterwards.
  std::string hex();
};

} // namespace kestro

// Downloads URL to FILE through the installer's HTTP client, trusting what
// the system it runs on trusts: the portable build's tests run it, linked as
// the portable installer is, in a minimal Debian root; the native build's,
// where the system's libcurl can't be loaded.
//   kestro_download_probe URL FILE
#include <cstdio>
#include <fstream>

#include "http.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary);
  kestro::httpSink sink{
      .open = [] { return kestro::Status{}; },
      .write = [&](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        return kestro::Status{};
      }};
  auto reply = kestro::get(argv[1], {}, sink);
  if (!reply) {
    std::fprintf(stderr, "%s\n", reply.error().text().c_str());
    return 1;
  }
  if (reply->code != 200) {
    std::fprintf(stderr, "%s\n", reply->status.c_str());
    return 1;
  }
  return 0;
}

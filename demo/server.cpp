// The demo's code-hosting service: serves the sample kestro of the demo folder
// on 127.0.0.1 until it is stopped.
//   demo_server PORT DEMO_DIR
#include <cstdio>
#include <cstdlib>

#include "service.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT DEMO_DIR\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]);
  kestro::demo::service s;
  kestro::demo::sample(s, argv[2]);
  // About as much as a small kestro's source, at a home line's speed: the
  // work screen shows the download going on.
  s.padding = 3'000'000;
  s.rate = 1'500'000;
  httplib::Server srv;
  s.mount(srv, "http://127.0.0.1:" + std::to_string(port));
  if (!srv.listen("127.0.0.1", port)) {
    std::fprintf(stderr, "demo_server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
}

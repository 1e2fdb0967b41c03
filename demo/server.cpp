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
  httplib::Server srv;
  s.mount(srv, "http://127.0.0.1:" + std::to_string(port));
  if (!srv.listen("127.0.0.1", port)) {
    std::fprintf(stderr, "demo_server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
}

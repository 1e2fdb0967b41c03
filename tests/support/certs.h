// A certificate authority and a server certificate for 127.0.0.1 signed by
// it, made with the openssl command in a fresh folder, for the tests' TLS
// servers on loopback.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/scratch_dir.h"

namespace kestro::testsupport {

struct testCerts {
  scratchDir dir;
  std::string ca = dir.path() + "/ca.crt", cert = dir.path() + "/srv.crt", key = dir.path() + "/srv.key";
  bool make() {
    std::ofstream(dir.path() + "/ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    std::string d = dir.path();
    std::string cmd =
        "cd '" + d + "' && " +
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt"
        " -subj /CN=kestro-test-ca -days 2 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr"
        " -subj /CN=localhost && "
        "openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out srv.crt -days 2"
        " -extfile ext.cnf";
    return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
  }
};

} // namespace kestro::testsupport

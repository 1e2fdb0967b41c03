// Where the running system keeps the certificate authorities that TLS
// servers are checked against, for a TLS library that has no place of its own
// that holds on every system (the portable Linux build's: one program for
// every distribution, each of which keeps them elsewhere). One file per system.
#pragma once
#include <string>

namespace kestro {

struct caStore {
  std::string file;  // a bundle of PEM certificates; empty for none
  std::string dir;   // a folder of PEM certificates; empty for none
};

// Elsewhere than on Windows: $SSL_CERT_FILE and $SSL_CERT_DIR where either is
// set, as OpenSSL reads them; else the first bundle of the usual
// distributions' that can be read (Debian and Ubuntu, Fedora and Red Hat,
// Arch, openSUSE), else their folder of certificates; both empty when there
// is none. On Windows both are empty: Schannel asks Windows' own store.
caStore systemCaStore();

} // namespace kestro

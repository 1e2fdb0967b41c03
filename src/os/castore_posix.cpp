#include "os/castore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kestro {

namespace {

bool readable(const char* path, bool folder) {
  struct stat st{};
  return ::stat(path, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && ::access(path, R_OK) == 0;
}

} // namespace

caStore systemCaStore() {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if ((file && *file) || (dir && *dir)) return {file ? file : "", dir ? dir : ""};
  static constexpr const char* bundles[] = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, Red Hat, Arch
      "/etc/pki/tls/certs/ca-bundle.crt",                   // older Fedora and Red Hat
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/ssl/cert.pem",                                  // LibreSSL's name, kept by some
  };
  for (const char* b : bundles)
    if (readable(b, false)) return {b, ""};
  if (readable("/etc/ssl/certs", true)) return {"", "/etc/ssl/certs"};
  return {};
}

} // namespace kestro

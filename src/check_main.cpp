// The build's own check of a manifest or catalog before it is embedded:
// kestro_check [-strict] [-catalog] FILE. It is built for the build machine,
// also when the installer is cross-built for another system.
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"

int main(int argc, char** argv) {
  bool strict = false, catalog = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-strict") strict = true;
    else if (a == "-catalog") catalog = true;
    else files.push_back(a);
  }
  if (files.size() != 1) {
    std::fputs("usage: kestro_check [-strict] [-catalog] FILE\n", stderr);
    return 2;
  }
  return kestro::checkFile(files[0], catalog ? kestro::document::catalog : kestro::document::manifest, strict);
}

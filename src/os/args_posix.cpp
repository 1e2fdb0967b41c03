// The arguments off Windows: main's own, already the bytes the user gave.
#include "os/args.h"

#include <cstdio>

namespace kestro {

std::vector<std::string> programArgs(int argc, char** argv) { return {argv, argv + argc}; }

void useParentConsole() {}

void printText(bool toError, const std::string& text) {
  std::FILE* f = toError ? stderr : stdout;
  std::fputs(text.c_str(), f);
  std::fflush(f);
}

} // namespace kestro

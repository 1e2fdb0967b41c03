// The arguments off Windows: main's own, already the bytes the user gave.
#include "os/args.h"

namespace kestro {

std::vector<std::string> programArgs(int argc, char** argv) { return {argv, argv + argc}; }

void useParentConsole() {}

} // namespace kestro

// The program's command-line arguments as UTF-8 text. Windows hands main its
// arguments in the ANSI code page, which loses letters outside it, so there
// they are read again in UTF-16. One file per system.
#pragma once
#include <string>
#include <vector>

namespace kestro {

// Every argument, the program's own name first.
std::vector<std::string> programArgs(int argc, char** argv);

} // namespace kestro

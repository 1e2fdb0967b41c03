// The program's command-line arguments as UTF-8 text. Windows hands main its
// arguments in the ANSI code page, which loses letters outside it, so there
// they are read again in UTF-16. One file per system.
#pragma once
#include <string>
#include <vector>

namespace kestro {

// Every argument, the program's own name first.
std::vector<std::string> programArgs(int argc, char** argv);

// Gives standard output and error that are missing the console of the
// program that started this one: a GUI program on Windows has none, so what
// it prints (-help, a bad option) would go nowhere. Elsewhere nothing is
// missing.
void useParentConsole();

// Writes text (UTF-8) to standard error, or else to standard output, and
// flushes it. A console on Windows takes it as UTF-16, since it would read
// the bytes in its own code page (the OEM one); a pipe or a file, and every
// stream elsewhere, gets the bytes.
void printText(bool toError, const std::string& text);

} // namespace kestro

// The arguments on Windows: the UTF-16 command line, split by the system's
// own rules (the same ones the C runtime follows for main).
#include <windows.h>
#include <shellapi.h>

#include "os/args.h"
#include "os/wide_windows.h"

namespace kestro {

std::vector<std::string> programArgs(int argc, char** argv) {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (w == nullptr) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(narrow(w[i]));
  LocalFree(w);
  return out;
}

} // namespace kestro

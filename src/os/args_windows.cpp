// The arguments on Windows: the UTF-16 command line, split by the system's
// own rules (the same ones the C runtime follows for main); and the console
// of the starter for what is printed about them.
#include <windows.h>
#include <shellapi.h>

#include <io.h>

#include <algorithm>
#include <cstdio>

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

void useParentConsole() {
  auto missing = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
  };
  const bool out = missing(STD_OUTPUT_HANDLE), err = missing(STD_ERROR_HANDLE);
  // Handles given by the starter (a pipe, a file) stay as they are.
  if ((!out && !err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (out) (void)std::freopen("CONOUT$", "w", stdout);
  if (err) (void)std::freopen("CONOUT$", "w", stderr);
}

void printText(bool toError, const std::string& text) {
  std::FILE* f = toError ? stderr : stdout;
  std::fflush(f);
  // The stream's own handle: a GUI program's standard handles are not
  // changed when the C runtime opens the console for them.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    const std::wstring w = widen(text);
    DWORD written = 0;
    for (std::size_t at = 0; at < w.size(); at += written) {
      const DWORD n = static_cast<DWORD>(std::min<std::size_t>(w.size() - at, 16384));
      if (!WriteConsoleW(h, w.data() + at, n, &written, nullptr) || written == 0) return;
    }
    return;
  }
  std::fputs(text.c_str(), f);
  std::fflush(f);
}

} // namespace kestro

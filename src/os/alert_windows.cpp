#include <windows.h>

#include "os/alert.h"
#include "os/wide_windows.h"

namespace kestro {

bool canShowBox() { return true; }

void messageBox(const std::string& text) {
  // No owner window: the box must show even when the window never opened.
  MessageBoxW(nullptr, widen(text).c_str(), L"kestro installer", MB_OK | MB_ICONERROR);
}

void alert(const std::string& text) { messageBox(text); }

} // namespace kestro

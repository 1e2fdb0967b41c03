// Test helper for Windows: runs reg.exe, so tests read what the system's own
// registry tool stored.
#pragma once
#include <windows.h>

#include <string>

namespace kestro::testing {

// Runs "reg.exe args" and waits for it; true when it exits with status 0.
inline bool reg(std::wstring args) {
  std::wstring cmd = L"reg.exe " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return false;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0;
}

} // namespace kestro::testing

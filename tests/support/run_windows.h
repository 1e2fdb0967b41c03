// Test helpers for Windows: runs a program to its end with its output in files
// and extra environment entries, and returns its exit code and what it wrote;
// this test program's own path; whether a process ends; whether this is Wine.
#pragma once
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/fs.h"
#include "support/env.h"
#include "support/scratch_dir.h"
#include "os/wide_windows.h"

namespace kestro::testing {

// The whole file at p.
inline std::string slurp(const std::filesystem::path& p) { return readFile(pathText(p)); }

struct exeRun {
  DWORD code = 0;  // 0xFFFFFFFF when the program could not start
  std::string out, err;
};

// Runs program with args (already quoted as its command line wants) and the
// "NAME=value" entries of env set for it. With during, calls it with the
// process while it runs and then ends the process.
inline exeRun runExe(const std::filesystem::path& program, const std::wstring& args,
                     const std::vector<std::wstring>& env = {}, const std::function<void(HANDLE)>& during = {}) {
  scratchDir io;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  auto open = [&](const wchar_t* name) {
    return CreateFileW((io.root / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  };
  HANDLE out = open(L"out"), err = open(L"err");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = out;
  si.hStdError = err;
  // The child inherits this process's environment, changed for the call.
  auto name = [](const std::wstring& e) { return e.substr(0, e.find(L'=')); };
  for (const std::wstring& e : env) SetEnvironmentVariableW(name(e).c_str(), e.substr(e.find(L'=') + 1).c_str());
  std::wstring cmd = L"\"" + program.wstring() + L"\" " + args;
  PROCESS_INFORMATION pi{};
  exeRun r;
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    if (during) {
      during(pi.hProcess);
      TerminateProcess(pi.hProcess, 0);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &r.code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    r.code = 0xFFFFFFFF;
  }
  for (const std::wstring& e : env) SetEnvironmentVariableW(name(e).c_str(), nullptr);
  CloseHandle(out);
  CloseHandle(err);
  r.out = slurp(io.root / L"out");
  r.err = slurp(io.root / L"err");
  return r;
}

// This test program's path: it doubles as a child of some tests.
inline std::string self() {
  wchar_t buf[MAX_PATH];
  return narrow(std::wstring_view(buf, GetModuleFileNameW(nullptr, buf, MAX_PATH)));
}

// Whether this runs under Wine, which lacks a few of Windows' features.
inline bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Whether the process pid ends within ms (or never was); one still running
// then is ended here, so that a failed test leaves nothing behind.
inline bool endsWithin(DWORD pid, DWORD ms) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  if (!h) return true;
  const bool gone = WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
  if (!gone) TerminateProcess(h, 1);
  CloseHandle(h);
  return gone;
}

} // namespace kestro::testing

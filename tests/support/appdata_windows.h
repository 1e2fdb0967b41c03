// Test helper for Windows: points the user's roaming application-data folder
// (the configuration folder), or another of the user's shell folders by its
// value name ("Desktop"), elsewhere while it lives, through the registry value
// Windows reads it from, so the real program and the code under test both see
// it.
#pragma once
#include <windows.h>

#include <string>

namespace kestro::testing {

struct movedAppData {
  static constexpr const wchar_t* key = LR"(Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders)";
  const wchar_t* name;
  std::wstring old;
  bool had = false;

  explicit movedAppData(const std::wstring& to, const wchar_t* value = L"AppData") : name(value) {
    wchar_t buf[MAX_PATH * 2];
    DWORD size = sizeof buf;
    had = RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                       buf, &size) == ERROR_SUCCESS;
    if (had) old = buf;
    set(to);
  }
  ~movedAppData() {
    if (had) set(old);
    else RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
  }
  movedAppData(const movedAppData&) = delete;
  movedAppData& operator=(const movedAppData&) = delete;

  void set(const std::wstring& v) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_EXPAND_SZ, v.c_str(),
                    static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
};

} // namespace kestro::testing

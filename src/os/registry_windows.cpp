#include <windows.h>

#include <optional>

#include "os/registry.h"
#include "os/wide_windows.h"

namespace kestro {

namespace {

// UTF-16 text of UTF-8 s; nothing when s is not valid UTF-8.
std::optional<std::wstring> wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// An open registry key, closed when it goes out of scope.
struct openKey {
  HKEY h = nullptr;
  openKey() = default;
  openKey(const openKey&) = delete;
  openKey& operator=(const openKey&) = delete;
  ~openKey() {
    if (h != nullptr) RegCloseKey(h);
  }
};

} // namespace

std::string regValue(const std::string& p) {
  const std::size_t last = p.rfind('\\');
  if (last == std::string::npos) return {};
  const std::string name = p.substr(last + 1);
  const std::string head = p.substr(0, last);
  const std::size_t first = head.find('\\');
  const std::string rootName = head.substr(0, first);
  const std::string path = first == std::string::npos ? std::string() : head.substr(first + 1);

  HKEY root = nullptr;
  if (rootName == "HKLM") {
    root = HKEY_LOCAL_MACHINE;
  } else if (rootName == "HKCU") {
    root = HKEY_CURRENT_USER;
  } else {
    return {};
  }

  // No view flag: the key is read in the view that matches this program, so a
  // 64-bit build names the 32-bit keys through WOW6432Node.
  const std::optional<std::wstring> wpath = wide(path), wname = wide(name);
  if (!wpath || !wname) return {};
  openKey key;
  if (RegOpenKeyExW(root, wpath->c_str(), 0, KEY_QUERY_VALUE, &key.h) != ERROR_SUCCESS) return {};

  // The value may grow between asking its size and reading it; then ask again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.h, wname->c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    auto got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    const LSTATUS rc = RegQueryValueExW(key.h, wname->c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    // The stored text need not end in a zero, or may end in several.
    buf.resize(got / sizeof(wchar_t));
    while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    return narrow(buf);
  }
  return {};
}

std::vector<std::string> steamRoots() {
  return {regValue("HKCU\\Software\\Valve\\Steam\\SteamPath"),
          regValue("HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam\\InstallPath"),
          "C:\\Program Files (x86)\\Steam"};
}

} // namespace kestro

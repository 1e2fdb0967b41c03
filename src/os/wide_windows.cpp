/*
 * Converts text between UTF-8 and UTF-16 by asking the system for the size first and then filling
 * a string of that size. Both path functions widen their input, have fullPath make all or part of
 * it absolute, and pass the result to prefixed. When the system can't resolve a path, they return
 * the widened text without a prefix.
 */
#include <windows.h>

#include "os/wide_windows.h"

namespace kestro {

std::wstring widen(std::string_view s) {
  // The conversion call treats a length of zero as an error, so empty text is answered here.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::wstring getenvW(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  // The sizing call counts the ending null and this one doesn't: a value of three characters gives
  // n = 4, then a resize to 3.
  v.resize(GetEnvironmentVariableW(name, v.data(), n));
  return v;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

namespace {

// The absolute, cleaned form of w; empty when the system can't make one.
std::wstring fullPath(const std::wstring& w) {
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  full.resize(GetFullPathNameW(w.c_str(), n, full.data(), nullptr));
  return full;
}

// full with the prefix that lifts the limit; a device's form stays as it is.
std::wstring prefixed(std::wstring full) {
  if (full.starts_with(LR"(\\.\)") || full.starts_with(LR"(\\?\)")) return full;
  // \\server\share becomes \\?\UNC\server\share, its own two backslashes dropped.
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

} // namespace

std::wstring widePath(std::string_view p) {
  std::wstring w = widen(p);
  // CreateDirectoryW's limit is the lowest: 260 less room for an 8.3 name.
  if (w.size() < MAX_PATH - 12 || w.starts_with(LR"(\\?\)")) return w;
  std::wstring full = fullPath(w);
  return full.empty() ? w : prefixed(std::move(full));
}

std::wstring longPath(std::string_view p) {
  std::wstring w = widen(p);
  if (w.starts_with(LR"(\\?\)")) return w;
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  while (w.size() > 1 && w.back() == L'\\' && !(w.size() == 3 && w[1] == L':')) w.pop_back();
  const std::size_t cut = w.rfind(L'\\');
  const std::wstring leaf = cut == std::wstring::npos ? w : w.substr(cut + 1);
  std::wstring full;
  // Nothing can be split off here: a bare name, \name, a root such as C:\, a dot name, or a leaf
  // with a colon such as C:name.
  if (cut == std::wstring::npos || cut == 0 || leaf.empty() || leaf == L"." || leaf == L".." || leaf.find(L':') != std::wstring::npos) {
    full = fullPath(w);
  } else if (std::wstring parent = fullPath(w.substr(0, cut + 1)); !parent.empty()) {
    full = parent + (parent.ends_with(L'\\') ? L"" : L"\\") + leaf;
  }
  return full.empty() ? w : prefixed(std::move(full));
}

} // namespace kestro

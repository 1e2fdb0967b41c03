/*
 * Asks Windows for the user's folders and the temporary one and hands them back as narrow strings;
 * a failed lookup becomes nothing, or "." where a plain string is due.
 */
#include <windows.h>
#include <shlobj.h>

#include "os/paths.h"
#include "os/wide_windows.h"

namespace kestro {

namespace {
std::optional<std::string> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &p);
  std::optional<std::string> s;
  if (SUCCEEDED(hr) && p != nullptr && *p != L'\0') s = narrow(p);
  // The buffer is the caller's to free even when the call fails; null is accepted.
  CoTaskMemFree(p);
  return s;
}
} // namespace

std::optional<std::string> configDir() { return knownFolder(FOLDERID_RoamingAppData); }

std::optional<std::string> cacheDir() { return knownFolder(FOLDERID_LocalAppData); }

std::string home() { return knownFolder(FOLDERID_Profile).value_or("."); }

bool sameName(const std::string& a, const std::string& b) {
  const std::wstring wa = widen(a), wb = widen(b);
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                              TRUE) == CSTR_EQUAL;
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // A result above MAX_PATH is the size needed, with no path in buf.
  if (n == 0 || n > MAX_PATH) return ".";
  std::string s = narrow(std::wstring_view(buf, n));
  // "C:\" keeps its separator, since "C:" alone means that drive's current folder.
  if (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

} // namespace kestro

// The Windows error converter, the retried rename and the link test shared by
// the Windows files.
#include "os/handle_windows.h"

#include "os/wide_windows.h"

namespace kestro {

Error sysError(const std::string& context, DWORD code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the LocalFree below;
  // when it has no message, n is 0 and text stays null.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string msg = n ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
  LocalFree(text);
  // "Access is denied." with its line break becomes "Access is denied".
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.'))
    msg.pop_back();
  return Error::wrap(context + ": ", Error{std::move(msg), nullptr, true});
}

// Denied access may also be lasting, and then moveReplacing spends its whole 2 seconds before
// failing.
bool passing(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION;
}

bool moveReplacing(const std::wstring& from, const std::wstring& to) {
  const ULONGLONG until = GetTickCount64() + 2000;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD err = GetLastError();
    if (!passing(err) || GetTickCount64() >= until) {
      // Set again so that the caller reads the rename's own error, whatever the calls since have
      // left.
      SetLastError(err);
      return false;
    }
    Sleep(50);
  }
}

bool linkTag(DWORD tag) { return IsReparseTagNameSurrogate(tag) != 0; }

} // namespace kestro

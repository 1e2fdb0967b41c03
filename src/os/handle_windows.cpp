// The Windows error converter shared by the Windows files.
#include "os/handle_windows.h"

#include "os/wide_windows.h"

namespace kestro {

Error sysError(const std::string& context, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string msg = n ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
  LocalFree(text);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.'))
    msg.pop_back();
  return Error::wrap(context + ": ", Error{std::move(msg), nullptr, true});
}

} // namespace kestro

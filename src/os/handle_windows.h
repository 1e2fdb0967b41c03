// What the Windows files share: a handle that closes itself, and the one
// converter from a system error code to an Error with context.
#pragma once
#include <windows.h>

#include <string>
#include <utility>

#include "os/error.h"

namespace kestro {

// A handle closed when it goes out of scope; INVALID_HANDLE_VALUE is kept as null.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  ~Handle() {
    if (h) CloseHandle(h);
  }
};

// The error of a failed call: "context: the system's text for code".
Error sysError(const std::string& context, DWORD code = GetLastError());

} // namespace kestro

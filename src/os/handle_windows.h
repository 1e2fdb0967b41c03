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

// Whether a rename or replace refused with err may succeed in a moment:
// antivirus, indexers and sync clients open new files briefly, which shows as
// a sharing violation or denied access.
bool passing(DWORD err);

// MoveFileExW replacing what stands at to, tried again while it fails for a
// passing reason, for up to 2 seconds; on failure GetLastError tells why.
bool moveReplacing(const std::wstring& from, const std::wstring& to);

// Whether a reparse point with tag is a link: only name surrogates (symbolic
// links, junctions) name another place; a sync client's placeholder, a
// deduplicated or compressed file is the file or folder itself.
bool linkTag(DWORD tag);

} // namespace kestro

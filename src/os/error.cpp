/*
 * Errors form a chain: wrapping puts the prefix before the cause's text and keeps the cause behind
 * a shared pointer, which the search for a system error follows from the outside in.
 */
#include "os/error.h"

#include <cstring>

namespace kestro {

Error Error::make(std::string text) { return Error{std::move(text), nullptr, false}; }

Error Error::wrap(std::string prefix, Error cause) {
  // Joined first, since the next line moves cause away.
  std::string text = std::move(prefix) + cause.msg;
  return Error{std::move(text), std::make_shared<const Error>(std::move(cause)), false};
}

const Error* systemCause(const Error& e) {
  for (const Error* at = &e; at != nullptr; at = at->cause.get())
    if (at->system) return at;
  return nullptr;
}

Error errnoError(const std::string& context, int err) {
  return Error::wrap(context + ": ", Error{std::strerror(err), nullptr, true});
}

} // namespace kestro

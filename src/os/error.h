// Errors as values. An Error is a message plus the error it wraps, if any: a
// wrapped error's text is "prefix" + the cause's text, and the cause stays
// reachable, as in "launcher.json: <the decoder's message>".
#pragma once
#include <expected>
#include <memory>
#include <string>

namespace kestro {

struct Error {
  std::string msg;                     // the whole text, as shown or logged
  std::shared_ptr<const Error> cause;  // the error this one wraps; null for none

  // A plain error with this text.
  static Error make(std::string text);
  // prefix followed by cause's text, keeping cause reachable.
  static Error wrap(std::string prefix, Error cause);

  const std::string& text() const { return msg; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// An error from errno: "context: strerror(err)".
Error errnoError(const std::string& context, int err);

} // namespace kestro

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
  bool system = false;                 // msg is the system's own text for an error code

  // A plain error with this text.
  static Error make(std::string text);
  // prefix followed by cause's text, keeping cause reachable.
  static Error wrap(std::string prefix, Error cause);

  const std::string& text() const { return msg; }
};

// The system's own error (its text alone, as "No space left on device") that
// e comes from, or null when e comes from no system call.
const Error* systemCause(const Error& e);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// An error from errno: "context: strerror(err)", whose cause is the system's
// text alone.
Error errnoError(const std::string& context, int err);

} // namespace kestro

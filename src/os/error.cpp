#include "os/error.h"

#include <cstring>

namespace kestro {

Error Error::make(std::string text) { return Error{std::move(text), nullptr}; }

Error Error::wrap(std::string prefix, Error cause) {
  std::string text = std::move(prefix) + cause.msg;
  return Error{std::move(text), std::make_shared<const Error>(std::move(cause))};
}

Error errnoError(const std::string& context, int err) {
  return Error::make(context + ": " + std::strerror(err));
}

} // namespace kestro

#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include "os/alert.h"
#include "os/fs.h"
#include "os/paths.h"
#include "os/os.h"
#include "os/transient.h"

namespace kestro {

std::string logPath() {
  std::string dir = join(configDir().value_or(tempDir()), "kestro-launcher");
  makeDirs(dir);
  return join(dir, "launcher.log");
}

std::string stamp(std::time_t t) {
  char buf[48];
  return std::string(buf, stampInto(buf, t, toLocal(t).offset));
}

std::string escapeControls(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) out += {'\\', 'x', hex[c >> 4], hex[c & 15]};
    else out += static_cast<char>(c);
  }
  return out;
}

void note(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string msg(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(msg.data(), msg.size() + 1, format, ap);
  va_end(ap);

  // One record is one line, whatever a path or an error's text holds.
  std::string record = stamp(std::time(nullptr)) + " " + escapeControls(msg) + "\n";
  appendFile(logPath(), record);
}

void fatal(const Error& err) {
  note("stopped: %s", err.text().c_str());
  std::fprintf(stderr, "%s\n", err.text().c_str());
  std::fflush(stderr);
  // A download or an unpacking under way leaves no file behind.
  removeHeld();
  alert("The installer stopped: " + err.text() + "\n\nDetails: " + logPath());
  // Background tasks may still run; leave without running destructors under them.
  std::_Exit(1);
}

namespace {

// The text of what was thrown: its what() for a standard exception.
std::string thrownText(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    const std::type_info* t = abi::__cxa_current_exception_type();
    if (t == nullptr) return "unknown fault";
    int status = 0;
    char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    std::string s = status == 0 && name != nullptr ? name : t->name();
    std::free(name);
    return "exception of type " + s;
  }
}

// An uncaught exception reaches terminate before the stack is unwound, so the
// trace still shows where it was thrown.
[[noreturn]] void onTerminate() {
  std::exception_ptr p = std::current_exception();
  die((p ? thrownText(p) : "terminate called without an active exception").c_str());
}

} // namespace

void guard() {
  if (const std::string text = boxTextGiven(); !text.empty()) {
    messageBox(text);
    std::_Exit(0);
  }
  std::string log = logPath();
  onFault({.log = log,
           .details = "\n\nDetails: " + log,
           .offset = toLocal(std::time(nullptr)).offset,
           .box = canShowBox()});
  std::set_terminate(onTerminate);
}

} // namespace kestro

#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <filesystem>
#include <fstream>
#include <typeinfo>

#include "alert.h"
#include "files.h"
#include "paths.h"
#include "os.h"

namespace kestro {

std::string logPath() {
  std::string dir = join(configDir().value_or(tempDir()), "kestro-launcher");
  std::error_code ec;
  std::filesystem::create_directories(fsPath(dir), ec);
  return join(dir, "launcher.log");
}

std::string stamp(std::time_t t) {
  localTime l = toLocal(t);
  char buf[40];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &l.tm);
  std::string s(buf, n);
  long off = l.offset;
  if (off == 0) return s + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, off / 60 % 60);
  return s + buf;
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

  std::string record = stamp(std::time(nullptr)) + " " + msg + "\n";
  appendFile(logPath(), record);
}

void fatal(const Error& err) {
  note("stopped: %s", err.text().c_str());
  std::fprintf(stderr, "%s\n", err.text().c_str());
  std::fflush(stderr);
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

[[noreturn]] void panic(const std::string& value) {
  note("panic: %s\n%s", value.c_str(), stackTrace().c_str());
  fatal(Error::make(value));
}

// An uncaught exception reaches terminate before the stack is unwound, so the
// trace still shows where it was thrown.
[[noreturn]] void onTerminate() {
  std::exception_ptr p = std::current_exception();
  panic(p ? thrownText(p) : "terminate called without an active exception");
}

} // namespace

void guard() {
  std::set_terminate(onTerminate);
  onFatalSignal(panic);
}

} // namespace kestro

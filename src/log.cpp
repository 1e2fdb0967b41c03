#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include "os/alert.h"
#include "files.h"
#include "os/paths.h"
#include "os/os.h"

namespace kestro {

std::string logPath() {
  std::string dir = join(configDir().value_or(tempDir()), "kestro-launcher");
  makeDirs(dir);
  return join(dir, "launcher.log");
}

std::size_t stampInto(char* out, std::time_t t, long offset) {
  // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
  long long s = static_cast<long long>(t) + offset;
  long long days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  long long secs = s - days * 86400;
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  std::size_t n = 0;
  auto num = [&](long long v, int width) {
    char digits[24];
    int k = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0 && k < 20);
    if (v < 0) out[n++] = '-';
    for (int pad = k; pad < width; pad++) out[n++] = '0';
    while (k > 0) out[n++] = digits[--k];
  };
  auto put = [&](char c) { out[n++] = c; };
  num(year, 4), put('-'), num(month, 2), put('-'), num(day, 2), put('T');
  num(secs / 3600, 2), put(':'), num(secs / 60 % 60, 2), put(':'), num(secs % 60, 2);
  if (offset == 0) {
    put('Z');
    return n;
  }
  put(offset < 0 ? '-' : '+');
  const long off = offset < 0 ? -offset : offset;
  num(off / 3600, 2), put(':'), num(off / 60 % 60, 2);
  return n;
}

std::string stamp(std::time_t t) {
  char buf[48];
  return std::string(buf, stampInto(buf, t, toLocal(t).offset));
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

// An uncaught exception reaches terminate before the stack is unwound, so the
// trace still shows where it was thrown.
[[noreturn]] void onTerminate() {
  std::exception_ptr p = std::current_exception();
  die((p ? thrownText(p) : "terminate called without an active exception").c_str());
}

} // namespace

void guard() {
  if (const char* text = std::getenv("KESTRO_ALERT")) {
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

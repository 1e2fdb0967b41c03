#include "curl_load.h"

#if KESTRO_CURL_AT_RUN_TIME
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>
#include <type_traits>

namespace kestro {
namespace {

// libcurl's functions the program calls, as the loaded library has them.
struct library {
  std::string error;  // empty once every function below was found
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_perform) easyPerform = nullptr;
  decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  decltype(&::curl_version_info) versionInfo = nullptr;
  decltype(&::curl_getdate) getdate = nullptr;
};

const library& lib() {
  static const library loaded = [] {
    library l;
    // The name every distribution installs libcurl's ABI 4 under; kept
    // loaded for the program's life.
    void* so = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (so == nullptr) {
      const char* why = ::dlerror();
      l.error = "libcurl could not be loaded: " + std::string(why != nullptr ? why : "libcurl.so.4");
      return l;
    }
    const auto find = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(so, name));
      if (fn == nullptr && l.error.empty()) l.error = std::string("the system's libcurl has no ") + name;
    };
    find(l.globalInit, "curl_global_init");
    find(l.easyInit, "curl_easy_init");
    find(l.easySetopt, "curl_easy_setopt");
    find(l.easyPerform, "curl_easy_perform");
    find(l.easyGetinfo, "curl_easy_getinfo");
    find(l.easyCleanup, "curl_easy_cleanup");
    find(l.easyStrerror, "curl_easy_strerror");
    find(l.versionInfo, "curl_version_info");
    find(l.getdate, "curl_getdate");
    return l;
  }();
  return loaded;
}

bool ready() { return lib().error.empty(); }

} // namespace

Status loadCurl() {
  if (!ready()) return std::unexpected(Error::make(lib().error));
  return {};
}

} // namespace kestro

// libcurl's own names, so the program calls them as if it were linked with
// libcurl; each passes the call on to the loaded library.
using kestro::lib;
using kestro::ready;

extern "C" {

CURLcode curl_global_init(long flags) { return ready() ? lib().globalInit(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return ready() ? lib().easyInit() : nullptr; }

// libcurl's declarations end the named arguments with an enum, which clang
// warns of for va_start; libcurl's own code reads them the same way.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// libcurl takes one value after the option, whose type the option's number
// range tells: a long, an object pointer, a function pointer or a curl_off_t.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  if (!ready()) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  const int o = option;
  if (o < CURLOPTTYPE_OBJECTPOINT) rc = lib().easySetopt(curl, option, va_arg(ap, long));
  else if (o < CURLOPTTYPE_FUNCTIONPOINT) rc = lib().easySetopt(curl, option, va_arg(ap, void*));
  else if (o < CURLOPTTYPE_OFF_T) rc = lib().easySetopt(curl, option, va_arg(ap, void (*)()));
  else if (o < CURLOPTTYPE_BLOB) rc = lib().easySetopt(curl, option, va_arg(ap, curl_off_t));
  else rc = lib().easySetopt(curl, option, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* curl) { return ready() ? lib().easyPerform(curl) : CURLE_FAILED_INIT; }

// Every piece of information is written through the one pointer that follows.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  if (!ready()) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* into = va_arg(ap, void*);
  va_end(ap);
  return lib().easyGetinfo(curl, info, into);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

void curl_easy_cleanup(CURL* curl) {
  if (ready()) lib().easyCleanup(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  return ready() ? lib().easyStrerror(code) : "libcurl could not be loaded";
}

curl_version_info_data* curl_version_info(CURLversion age) { return ready() ? lib().versionInfo(age) : nullptr; }

time_t curl_getdate(const char* text, const time_t* unused) { return ready() ? lib().getdate(text, unused) : -1; }

} // extern "C"

#else

namespace kestro {

Status loadCurl() { return {}; }

} // namespace kestro

#endif

#include "http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "curl_load.h"
#include "os/castore.h"
#include "os/proxy.h"

namespace kestro {

namespace {

// libcurl wants its global set-up done once, before the first handle.
void globalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;  // a failure shows up again as an error of curl_easy_init
}

struct transfer {
  const httpOptions* opt;
  const httpSink* sink;
  CURL* curl;
  std::string status{};  // the last status line's code and phrase
  std::chrono::seconds retryAfter{-1};  // the last reply's Retry-After
  bool opened = false;
  bool refused = false;  // the reply was not a 200: its body is not wanted
  std::optional<Error> sinkErr{};
};

// The wait a Retry-After value asks for: whole seconds, or an HTTP date;
// -1 for anything else. A date in the past asks for none.
std::chrono::seconds retryAfterOf(std::string_view v) {
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  if (v.empty()) return std::chrono::seconds(-1);
  if (v.find_first_not_of("0123456789") == std::string_view::npos) {
    // Anything past a day is as good as a day: the caller caps it far lower.
    long long secs = 0;
    for (char ch : v) secs = std::min<long long>(secs * 10 + (ch - '0'), 86400);
    return std::chrono::seconds(secs);
  }
  const std::time_t at = curl_getdate(std::string(v).c_str(), nullptr);
  if (at == -1) return std::chrono::seconds(-1);
  return std::chrono::seconds(std::max<long long>(0, static_cast<long long>(at - std::time(nullptr))));
}

// Keeps the latest status line: with redirects every reply sends one, and
// the last one belongs to the final reply.
size_t onHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<transfer*>(p);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    auto sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
    t->status = rest;
    t->retryAfter = std::chrono::seconds(-1);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "retry-after") t->retryAfter = retryAfterOf(line.substr(colon + 1));
  }
  return size * n;
}

Status openSink(transfer& t) {
  t.opened = true;
  return t.sink->open ? t.sink->open() : Status{};
}

size_t onBody(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<transfer*>(p);
  if (!t->opened && !t->refused) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
      t->refused = true;
      return 0;
    }
    if (auto s = openSink(*t); !s) {
      t->sinkErr = s.error();
      return 0;
    }
  }
  if (t->refused) return 0;
  if (auto s = t->sink->write(std::string_view(data, size * n)); !s) {
    t->sinkErr = s.error();
    return 0;
  }
  return size * n;
}

int onProgress(void* p, curl_off_t total, curl_off_t got, curl_off_t, curl_off_t) {
  auto* t = static_cast<transfer*>(p);
  if (t->opt->progress && t->opened)
    t->opt->progress(static_cast<std::int64_t>(got), total > 0 ? static_cast<std::int64_t>(total) : -1);
  return t->opt->stop != nullptr && t->opt->stop->load() ? 1 : 0;
}

// "404 Not Found" from the status line's code and phrase; servers that send
// no phrase (every HTTP/2 reply) get the standard one.
std::string statusText(long code, const std::string& line) {
  auto sp = line.find(' ');
  if (sp != std::string::npos && sp + 1 < line.size()) return line;
  std::string s = std::to_string(code);
  if (auto r = reasonPhrase(code); !r.empty()) s += " " + std::string(r);
  return s;
}

// Whether url asks for plain http (the scheme's case does not matter).
bool plainHttp(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); i++)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

// Whether a proxy environment variable is set, which libcurl then follows.
bool proxyVariableSet() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

// Sends c's next transfer through p, with the proxy's own sign-in as the
// current user (an empty name asks for that); without one, as the
// environment says.
void useProxy(CURL* c, const proxyChoice& p) {
  const bool named = !p.proxy.empty();
  curl_easy_setopt(c, CURLOPT_PROXY, named ? p.proxy.c_str() : nullptr);
  curl_easy_setopt(c, CURLOPT_NOPROXY, named ? p.bypass.c_str() : nullptr);
  curl_easy_setopt(c, CURLOPT_PROXYAUTH, named ? static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM) : CURLAUTH_BASIC);
  curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, named ? ":" : nullptr);
}

} // namespace

std::string_view reasonPhrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

namespace {

// Failures of the network that a later try may get past. Not a certificate
// or other TLS error, a stop, nor anything local.
bool mayPass(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// One try of get; passing is set when its failure may pass.
Result<httpReply> getOnce(const std::string& url, const httpOptions& opt, const httpSink& sink, bool& passing) {
  passing = false;
  if (auto loaded = loadCurl(); !loaded) return std::unexpected(Error::wrap(url + ": ", loaded.error()));
  globalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(Error::make(url + ": the HTTP client could not start"));
  CURL* c = curl.get();
  transfer t{.opt = &opt, .sink = &sink, .curl = c};
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may keep the scheme of the address asked for, or go to https:
  // never from https down to plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, plainHttp(url) ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // The client's own identification, as any HTTP client sends: the API host
  // refuses requests that carry none.
  static const std::string agent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  // Background threads make requests: signals must not be used for time-outs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opt.caFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, opt.caFile.c_str());
  } else if (const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW); !v->cainfo && !v->capath) {
    // A TLS library built with no certificates of its own (the portable
    // build's) is given the running system's.
    const caStore store = systemCaStore();
    if (!store.file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, store.file.c_str());
    if (!store.dir.empty()) curl_easy_setopt(c, CURLOPT_CAPATH, store.dir.c_str());
  }
  // Where the revocation server can't be reached (a firewall, an antivirus
  // scanning HTTPS), the certificate is still checked, only not for
  // revocation. Only Schannel checks revocation; the other back ends ignore it.
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  // The system's proxy where the environment names none. One a script chose
  // for this address alone is asked for again at each address a redirect
  // leads to, so those are followed here: curl would keep the first proxy.
  proxyChoice proxy = proxyVariableSet() ? proxyChoice{} : systemProxy(url);
  useProxy(c, proxy);
  const bool followHere = proxy.perAddress;
  if (followHere) curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (opt.limit.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.limit.count()));
  // Less than a byte a second over the stall time: nothing is coming.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opt.stall.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (opt.stop != nullptr || opt.progress) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }

  const auto began = std::chrono::steady_clock::now();
  auto perform = [&] {
    return opt.stop != nullptr && opt.stop->load() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(c);
  };
  CURLcode rc = perform();
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // As curl follows: up to ten hops, never from https down to plain http.
  for (int hops = 0; followHere && hops < 10 && code / 100 == 3 && (rc == CURLE_OK || t.refused); ++hops) {
    char* next = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr) break;
    const std::string to = next;
    if (!plainHttp(url) && plainHttp(to)) break;
    t.refused = false;
    curl_easy_setopt(c, CURLOPT_URL, to.c_str());
    proxy = systemProxy(to);
    useProxy(c, proxy);
    rc = perform();
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  }

  if (t.refused) return httpReply{code, statusText(code, t.status), t.retryAfter};
  if (t.sinkErr) return std::unexpected(*t.sinkErr);
  if (rc != CURLE_OK) {
    // A time-out before the overall limit is the stall time's. curl counts a
    // deadline less than a millisecond away as reached, so the limit can end
    // a transfer just before it, by any clock: that millisecond is the limit's.
    const bool stalled =
        rc == CURLE_OPERATION_TIMEDOUT &&
        (opt.limit.count() == 0 || std::chrono::steady_clock::now() - began + std::chrono::milliseconds(1) < opt.limit);
    std::string detail = rc == CURLE_ABORTED_BY_CALLBACK ? std::string(stoppedText)
                         : stalled                       ? std::string(stalledText)
                         : errbuf[0] != '\0'             ? std::string(errbuf)
                                                         : std::string(curl_easy_strerror(rc));
    passing = mayPass(rc);
    // Once the body flows, the caller names what was being downloaded.
    return std::unexpected(Error::make(t.opened ? detail : url + ": " + detail));
  }
  if (code == 200 && !t.opened) {
    if (auto s = openSink(t); !s) return std::unexpected(s.error());
  }
  return httpReply{code, statusText(code, t.status), t.retryAfter};
}

} // namespace

Result<httpReply> get(const std::string& url, const httpOptions& opt, const httpSink& sink) {
  bool passing;
  return getOnce(url, opt, sink, passing);
}

Result<httpReply> getRetried(const std::string& url, const httpOptions& opt, const httpSink& sink,
                             const std::function<void(const retryNote&)>& waiting) {
  for (int n = 1;; n++) {
    bool passing;
    auto r = getOnce(url, opt, sink, passing);
    std::chrono::seconds wait = n < retryTries ? retryWaits[n - 1] : std::chrono::seconds(0);
    std::string what;
    if (r && (r->code == 429 || (r->code >= 500 && r->code <= 599))) {
      passing = true;
      what = r->status;
      if (r->retryAfter.count() >= 0) wait = std::min(r->retryAfter, retryMost);
    } else if (!r) {
      what = r.error().text();
    }
    if (!passing || n == retryTries) return r;
    if (waiting) waiting({what, wait, n, retryTries});
    // Short naps, so that a stop ends the wait at once.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (opt.stop != nullptr && opt.stop->load()) return std::unexpected(Error::make(std::string(stoppedText)));
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
    }
  }
}

} // namespace kestro

// The user's Internet settings through WinHTTP: a fixed proxy with its bypass
// list, or an automatic configuration script (named, or found by automatic
// detection) asked for each address, within a time limit.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "os/proxy.h"
#include "os/wide_windows.h"

namespace kestro {

namespace {

// One WinHTTP session for every script look-up, so that WinHTTP keeps the
// script it fetched (and a detection that found none) between requests.
HINTERNET scriptSession() {
  static const HINTERNET s = WinHttpOpen(L"kestro", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0);
  return s;
}

std::string take(LPWSTR& s) {
  std::string t = s ? narrow(s) : std::string();
  if (s) GlobalFree(s);
  s = nullptr;
  return t;
}

// How long a look-up may take: detection asks the network (DHCP, then DNS)
// and a script may be slow to come; past this the request goes without.
constexpr auto lookupLimit = std::chrono::seconds(10);

// A look-up on a thread of its own, which a request waits for no longer than
// the limit; one that is late finishes on its own meanwhile.
struct lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> list;  // the proxy list, empty for direct; none: no answer
};

// The proxy list the script (or detection) gives for url: empty for direct,
// nothing when there is no answer in time. While a late look-up still runs,
// none is started.
std::optional<std::string> fromScript(const std::string& url, WINHTTP_AUTOPROXY_OPTIONS o, std::wstring script) {
  static std::atomic<bool> late{false};
  if (late.load()) return std::nullopt;
  auto l = std::make_shared<lookup>();
  try {
    std::thread([l, url, o, script = std::move(script)]() mutable {
      if (!script.empty()) o.lpszAutoConfigUrl = script.c_str();
      WINHTTP_PROXY_INFO info{};
      std::optional<std::string> list;
      if (HINTERNET s = scriptSession(); s && WinHttpGetProxyForUrl(s, widen(url).c_str(), &o, &info)) {
        std::string named = take(info.lpszProxy);
        take(info.lpszProxyBypass);
        list = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? named : std::string();
      }
      std::lock_guard lk(l->mu);
      l->list = std::move(list);
      l->done = true;
      late = false;
      l->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lk(l->mu);
  if (!l->cv.wait_for(lk, lookupLimit, [&] { return l->done; })) {
    late = true;
    return std::nullopt;
  }
  return l->list;
}

} // namespace

proxyChoice systemProxy(const std::string& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
  const std::string fixed = take(ie.lpszProxy);
  const std::string bypass = take(ie.lpszProxyBypass);
  const std::string script = take(ie.lpszAutoConfigUrl);
  const std::string scheme = url.substr(0, url.find(':'));

  if (ie.fAutoDetect || !script.empty()) {
    WINHTTP_AUTOPROXY_OPTIONS o{};
    const std::wstring wscript = widen(script);
    if (!script.empty()) {
      o.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      o.lpszAutoConfigUrl = wscript.c_str();
    } else {
      o.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      o.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    o.fAutoLogonIfChallenged = TRUE;
    if (auto list = fromScript(url, o, wscript)) {
      proxyChoice c;
      c.perAddress = true;
      if (!list->empty()) c.proxy = proxyFor(*list, scheme);
      return c;
    }
    // No script to be had (most networks answer no detection): the fixed
    // settings, if any, hold.
  }
  if (fixed.empty()) return {};
  return {proxyFor(fixed, scheme), noProxyList(bypass)};
}

} // namespace kestro

// The user's Internet settings through WinHTTP: a fixed proxy with its bypass
// list, or an automatic configuration script (named, or found by automatic
// detection) asked for each address.
#include <windows.h>
#include <winhttp.h>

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
    WINHTTP_PROXY_INFO info{};
    if (HINTERNET s = scriptSession(); s && WinHttpGetProxyForUrl(s, widen(url).c_str(), &o, &info)) {
      proxyChoice c;
      const std::string list = take(info.lpszProxy);
      take(info.lpszProxyBypass);
      if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) c.proxy = proxyFor(list, scheme);
      return c;
    }
    // No script to be had (most networks answer no detection): the fixed
    // settings, if any, hold.
  }
  if (fixed.empty()) return {};
  return {proxyFor(fixed, scheme), noProxyList(bypass)};
}

} // namespace kestro

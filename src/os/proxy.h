// The proxy the user's system settings name for a request, for the system
// whose settings the HTTP client does not read itself: on Windows the user's
// Internet settings, an automatic configuration script included. libcurl reads
// the proxy environment variables on its own; these settings count only when
// none of them is set.
#pragma once
#include <string>
#include <string_view>

namespace kestro {

struct proxyChoice {
  std::string proxy;        // "host:port"; empty for a direct connection
  std::string bypass;       // hosts reached directly, in libcurl's no-proxy form
  bool perAddress = false;  // chosen for this address alone (by a script): ask again for another
};

// The proxy for url by the system's settings; empty on systems whose settings
// live in the environment, and when the settings can't be read. A script's
// look-up (automatic detection included) is given 10 seconds; past them the
// request goes as if there were no script.
proxyChoice systemProxy(const std::string& url);

// The proxy for scheme ("http", "https") in a Windows proxy list: one
// "host:port" for every scheme, or "scheme=host:port" entries; entries are
// separated by ";" or white space and the first that serves scheme wins.
std::string proxyFor(std::string_view list, std::string_view scheme);

// A Windows bypass list ("<local>;*.corp.example;10.*") in libcurl's
// no-proxy form: "*." prefixes become ".", IPv4 prefixes with a "*" become
// address ranges, ports and schemes are dropped, and what libcurl can't
// express ("<local>", other wildcards) is left out.
std::string noProxyList(std::string_view bypass);

} // namespace kestro

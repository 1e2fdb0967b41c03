// Reading Windows' proxy lists, the same on every system.
#include "os/proxy.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

TEST(Proxy, ForScheme) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* want;
  };
  // An entry is either scheme=proxy, matched without regard to case, or a bare proxy that serves
  // both schemes here. Semicolons or spaces separate entries, the first usable one wins, and no
  // match or an empty value gives "".
  const Case cases[] = {
      {"proxy.corp:8080", "https", "proxy.corp:8080"},
      {"proxy.corp:8080", "http", "proxy.corp:8080"},
      {"http=h1:80;https=h2:443", "https", "h2:443"},
      {"http=h1:80;https=h2:443", "http", "h1:80"},
      {"ftp=f:21;HTTPS=h2:443", "https", "h2:443"},
      {"ftp=f:21", "https", ""},
      {"first:1;second:2", "https", "first:1"},
      {"  spaced:1  other:2", "http", "spaced:1"},
      {"https=", "https", ""},
      {"", "https", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(proxyFor(c.list, c.scheme), c.want) << c.list << " " << c.scheme;
}

TEST(Proxy, BypassAsNoProxyList) {
  const std::pair<const char*, const char*> cases[] = {
      {"<local>", ""},
      {"*.corp.example;intranet;<local>", ".corp.example,intranet"},
      {"10.*;192.168.*; 172.16.5.*", "10.0.0.0/8,192.168.0.0/16,172.16.5.0/24"},
      {"host.example:8080;https://secure.example", "host.example,secure.example"},
      {"*", "*"},
      {"*corp*;a.*.b;1..*", ""},
      {"[::1];::1", "[::1],::1"},
  };
  for (const auto& [bypass, want] : cases) EXPECT_EQ(noProxyList(bypass), want) << bypass;
}

} // namespace
} // namespace kestro

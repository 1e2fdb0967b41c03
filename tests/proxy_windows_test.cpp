// Requests through the proxy of the user's Internet settings, set where
// Windows keeps them (Wine reads the same registry value): a fixed proxy, its
// bypass list, an automatic configuration script, and a proxy variable of the
// environment, which comes first.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "http.h"
#include "support/env.h"
#include "support/server.h"

namespace kestro {
namespace {

using testsupport::rawServer;
using testsupport::sendAll;

// The user's Internet settings as Windows stores them, replaced while it
// lives: a header, then the proxy, the bypass list and the script's address,
// each with its length before it.
struct internetSettings {
  static constexpr const wchar_t* key = LR"(Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections)";
  std::vector<BYTE> old;
  bool had = false;

  internetSettings() {
    DWORD size = 0;
    had = RegGetValueW(HKEY_CURRENT_USER, key, L"DefaultConnectionSettings", RRF_RT_REG_BINARY, nullptr, nullptr,
                       &size) == ERROR_SUCCESS;
    if (had) {
      old.resize(size);
      RegGetValueW(HKEY_CURRENT_USER, key, L"DefaultConnectionSettings", RRF_RT_REG_BINARY, nullptr, old.data(),
                   &size);
    }
  }
  ~internetSettings() {
    if (had) write(old);
    else RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"DefaultConnectionSettings");
  }
  internetSettings(const internetSettings&) = delete;
  internetSettings& operator=(const internetSettings&) = delete;

  static void write(const std::vector<BYTE>& v) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"DefaultConnectionSettings", REG_BINARY, v.data(),
                    static_cast<DWORD>(v.size()));
  }
  // flags: 1 direct, 2 a fixed proxy, 4 a script, 8 automatic detection.
  void set(std::uint32_t flags, const std::string& proxy, const std::string& bypass, const std::string& script) {
    std::vector<BYTE> v;
    auto put = [&](std::uint32_t n) {
      for (int i = 0; i < 4; ++i) v.push_back(static_cast<BYTE>(n >> (8 * i)));
    };
    auto text = [&](const std::string& s) {
      put(static_cast<std::uint32_t>(s.size()));
      v.insert(v.end(), s.begin(), s.end());
    };
    put(0x46), put(1), put(flags);
    text(proxy), text(bypass), text(script);
    v.resize(v.size() + 32);
    write(v);
  }
};

struct memory {
  std::string body;
  httpSink sink() {
    return {.open = [] { return Status{}; },
            .write = [this](std::string_view d) -> Status {
              body.append(d);
              return {};
            }};
  }
};

// A proxy that answers every request itself with its own name.
auto answers(const std::string& name) {
  return [name](testsupport::socketHandle fd) {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(name.size()) +
                    "\r\nConnection: close\r\n\r\n" + name);
  };
}

std::string requestLine(rawServer& s) {
  std::lock_guard lock(s.mu);
  return s.heads.empty() ? "" : s.heads.back().substr(0, s.heads.back().find("\r\n"));
}

struct ProxyWindows : ::testing::Test {
  testing::Env env;
  internetSettings settings;
  testsupport::loopback origin;
  rawServer proxy{answers("proxy")};
  std::string url;

  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) env.set(v, std::nullopt);
    origin.srv->Get("/x", [](const httplib::Request&, httplib::Response& r) { r.set_content("origin", "text/plain"); });
    origin.srv->Get("/proxy.pac", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content("function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" + std::to_string(proxy.port) +
                        "\"; }",
                    "application/x-ns-proxy-autoconfig");
    });
    // A script that names the proxy for one host alone, and a redirect to it.
    origin.srv->Get("/host.pac", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content("function FindProxyForURL(url, host) { return host == \"localhost\" ? \"PROXY 127.0.0.1:" +
                        std::to_string(proxy.port) + "\" : \"DIRECT\"; }",
                    "application/x-ns-proxy-autoconfig");
    });
    origin.srv->Get("/away", [this](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("http://localhost:" + std::to_string(origin.port) + "/x");
    });
    origin.start();
    url = origin.url() + "/x";
  }

  std::string fetch() {
    memory m;
    auto r = get(url, {}, m.sink());
    if (!r) return "error: " + r.error().text();
    return m.body;
  }
};

TEST_F(ProxyWindows, TheFixedProxyOfTheSettings) {
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port);
  settings.set(2, at, "", "");
  EXPECT_EQ(fetch(), "proxy");
  EXPECT_EQ(requestLine(proxy), "GET " + url + " HTTP/1.1");

  settings.set(2, "https=127.0.0.1:1;http=" + at, "", "");
  EXPECT_EQ(fetch(), "proxy") << "the entry for the address's scheme";

  settings.set(2, at, "*.example;127.0.0.1", "");
  EXPECT_EQ(fetch(), "origin") << "a host on the bypass list";

  settings.set(1, "", "", "");
  EXPECT_EQ(fetch(), "origin") << "a direct connection";
}

TEST_F(ProxyWindows, TheEnvironmentComesFirst) {
  rawServer other(answers("variable"));
  settings.set(2, "127.0.0.1:" + std::to_string(proxy.port), "", "");
  env.set("http_proxy", "http://127.0.0.1:" + std::to_string(other.port));
  EXPECT_EQ(fetch(), "variable");
}

TEST_F(ProxyWindows, TheAutomaticConfigurationScript) {
  settings.set(4, "", "", origin.url() + "/proxy.pac");
  EXPECT_EQ(fetch(), "proxy");
  EXPECT_EQ(requestLine(proxy), "GET " + url + " HTTP/1.1");
}

// Each address a redirect leads to gets the proxy the script names for it.
TEST_F(ProxyWindows, TheScriptIsAskedAgainAfterARedirect) {
  settings.set(4, "", "", origin.url() + "/host.pac");
  url = origin.url() + "/away";
  EXPECT_EQ(fetch(), "proxy");
  EXPECT_EQ(requestLine(proxy), "GET http://localhost:" + std::to_string(origin.port) + "/x HTTP/1.1");
}

// A script that never comes holds a request up for ten seconds, not for as
// long as the network would wait; the request then goes without it.
TEST_F(ProxyWindows, AScriptThatNeverComesIsGivenUpOn) {
  std::atomic<bool> done{false};
  rawServer silent([&](testsupport::socketHandle) {
    while (!done) Sleep(50);
  });
  settings.set(4, "", "", "http://127.0.0.1:" + std::to_string(silent.port) + "/never.pac");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(), "origin");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  done = true;
}

} // namespace
} // namespace kestro

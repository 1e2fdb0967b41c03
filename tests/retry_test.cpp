// Requests tried again: which failures are retried, after which waits (the
// standard ones or the server's Retry-After, capped), and a stop during a
// wait. Raw loopback servers answer each connection as a script says:
// reset it, stall, or send a reply.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http.h"
#include "support/server.h"

namespace kestro {
namespace {

using namespace std::chrono_literals;
using testsupport::rawServer;
using testsupport::sendAll;
using testsupport::socketHandle;

// What the server does with a connection: "reset", "stall", or the reply to send.
constexpr const char* resetIt = "reset";
constexpr const char* stallIt = "stall";

std::string reply(int code, const std::string& phrase, const std::string& extra = "", const std::string& body = "") {
  return "HTTP/1.1 " + std::to_string(code) + " " + phrase + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// Answers the n-th connection with script[n], the last entry for any after.
struct scripted {
  std::vector<std::string> script;
  std::atomic<std::size_t> n{0};
  rawServer srv{[this](socketHandle fd) {
    const std::size_t i = n++;
    const std::string& what = script[std::min(i, script.size() - 1)];
    if (what == resetIt) {
      // Closing with a zero linger time sends a reset, as a dropped line does.
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    } else if (what == stallIt) {
      sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npart");
      std::this_thread::sleep_for(2500ms);
    } else {
      sendAll(fd, what);
    }
  }};
  explicit scripted(std::vector<std::string> s) : script(std::move(s)) {}
  std::size_t requests() {
    std::lock_guard lk(srv.mu);
    return srv.heads.size();
  }
};

struct tried {
  std::string body;
  std::vector<retryNote> notes;
};

Result<httpReply> getFrom(scripted& s, tried& t, const httpOptions& opt = {}) {
  httpSink sink{
      .open = [&]() -> Status {
        t.body.clear();
        return {};
      },
      .write = [&](std::string_view d) -> Status {
        t.body.append(d);
        return {};
      },
  };
  return getRetried(s.srv.url() + "/o/n/archive/main.zip", opt, sink, [&](const retryNote& n) { t.notes.push_back(n); });
}

TEST(Retry, WhatIsTriedAgainAndAfterHowLong) {
  const std::string ok = reply(200, "OK", "", "hello");
  struct Case {
    const char* what;
    std::vector<std::string> script;
    long code;  // of the reply at the end; 0 for an error
    std::vector<std::chrono::seconds> waits;
  };
  const Case cases[] = {
      {"two resets, then an answer", {resetIt, resetIt, ok}, 200, {2s, 8s}},
      {"a stall, then an answer", {stallIt, ok}, 200, {2s}},
      {"503 throughout, with Retry-After", {reply(503, "Service Unavailable", "Retry-After: 1\r\n")}, 503, {1s, 1s}},
      {"429 with a Retry-After date long past",
       {reply(429, "Too Many Requests", "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n"), ok}, 200, {0s}},
      {"500 without Retry-After", {reply(500, "Internal Server Error"), ok}, 200, {2s}},
      {"404 is not tried again", {reply(404, "Not Found"), ok}, 404, {}},
      {"403 is not tried again", {reply(403, "Forbidden"), ok}, 403, {}},
      {"three resets", {resetIt}, 0, {2s, 8s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scripted s(c.script);
    tried t;
    httpOptions opt;
    opt.stall = 1s;
    auto r = getFrom(s, t, opt);
    if (c.code == 0) {
      ASSERT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->code, c.code);
    }
    if (c.code == 200) {
      EXPECT_EQ(t.body, "hello");
    }
    EXPECT_EQ(s.requests(), c.waits.size() + 1);
    ASSERT_EQ(t.notes.size(), c.waits.size());
    for (std::size_t i = 0; i < t.notes.size(); i++) {
      EXPECT_EQ(t.notes[i].wait, c.waits[i]);
      EXPECT_EQ(t.notes[i].failed, static_cast<int>(i) + 1);
      EXPECT_EQ(t.notes[i].tries, 3);
      EXPECT_FALSE(t.notes[i].what.empty());
    }
  }
}

// A server that asks for an hour gets a minute; a stop ends the wait at once.
TEST(Retry, RetryAfterIsCappedAndAStopEndsTheWait) {
  scripted s({reply(503, "Service Unavailable", "Retry-After: 3600\r\n")});
  std::atomic<bool> stop{false};
  httpOptions opt;
  opt.stop = &stop;
  std::vector<retryNote> notes;
  httpSink sink{.open = {}, .write = [](std::string_view) -> Status { return {}; }};
  auto t0 = std::chrono::steady_clock::now();
  auto r = getRetried(s.srv.url() + "/x", opt, sink, [&](const retryNote& n) {
    notes.push_back(n);
    std::thread([&stop] {
      std::this_thread::sleep_for(200ms);
      stop = true;
    }).detach();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), stoppedText);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].wait, 60s);
  EXPECT_EQ(notes[0].what, "503 Service Unavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_EQ(s.requests(), 1u);
}

} // namespace
} // namespace kestro

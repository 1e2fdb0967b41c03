/*
 * Runs get, and once getRetried, against small local servers and checks the reply, the error text
 * and what reached the caller's sink. Replies come from rawServer where the exact bytes or a
 * silent connection matter, and from an httplib server in loopback otherwise. Handlers are added
 * before start(), then a request is made with a memory sink whose counters tell a transfer that
 * never opened it from one that delivered an empty body. Handlers share captured locals with the
 * test body, so flags and counters touched by both sides are atomic.
 */
#include "http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/certs.h"
#include "support/scratch_dir.h"
#include "support/server.h"

namespace kestro {
namespace {

using testsupport::loopback;
using testsupport::testCerts;
using testsupport::rawServer;
using testsupport::sendAll;

// A sink that keeps the body in memory and counts what happens to it.
struct memory {
  std::string body;
  int opens = 0;
  int writes = 0;
  // Both callbacks hold this, so the memory object must stay in place and outlive the transfer
  // that uses its sink.
  httpSink sink() {
    return {
        .open = [this]() -> Status {
          opens++;
          return {};
        },
        .write = [this](std::string_view d) -> Status {
          writes++;
          body.append(d);
          return {};
        },
    };
  }
};

TEST(Http, StatusTextIsCodeAndPhraseEvenWhenTheServerSendsNoPhrase) {
  struct {
    std::string line;  // the status line as the server sends it
    long code;
    std::string status;
  } cases[] = {
      {"HTTP/1.1 404 Not Found", 404, "404 Not Found"},
      {"HTTP/1.1 404", 404, "404 Not Found"},
      {"HTTP/1.1 403 ", 403, "403 Forbidden"},
      {"HTTP/1.1 429 Slow Down", 429, "429 Slow Down"},
      {"HTTP/1.1 599", 599, "599"},
      {"HTTP/1.0 500", 500, "500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The line is written byte for byte, since an httplib server would compose a status line of
    // its own.
    rawServer s([&](int fd) { sendAll(fd, c.line + "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody"); });
    memory m;
    auto r = get(s.url() + "/x", {}, m.sink());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->code, c.code);
    // A phrase the server sends is kept (429 stays "Slow Down"), a missing one is filled in from
    // the code, and a code with no standard phrase stands alone, as 599 does.
    EXPECT_EQ(r->status, c.status);
    // The body of a refused reply is not read.
    EXPECT_EQ(m.opens, 0);
    EXPECT_EQ(m.body, "");
  }
}

TEST(Http, StreamsA200BodyInPiecesAndSendsNoHeadersOfItsOwn) {
  std::string big(8 << 20, '\0');
  // The i * 7 part repeats every 256 bytes, so i / 4096 shifts each 4 KiB block by one: byte 0 is
  // 0 and byte 4096 is 1. A block lost or swapped with its neighbour then shows in the comparison,
  // though the pattern comes round again after 1 MiB.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 + i / 4096);
  httplib::Headers seen;
  loopback s;
  s.srv->Get("/big", [&](const httplib::Request& q, httplib::Response& r) {
    seen = q.headers;
    r.set_content(big, "application/octet-stream");
  });
  s.srv->Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.set_content("", "text/plain"); });
  s.start();

  memory m;
  auto r = get(s.url() + "/big", {}, m.sink());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, "200 OK");
  EXPECT_EQ(m.opens, 1);
  EXPECT_GT(m.writes, 1);
  // Compared inside EXPECT_TRUE so that a failure does not print two 8 MiB strings.
  EXPECT_TRUE(m.body == big);
  for (const auto& [k, v] : seen) {
    if (k.starts_with("REMOTE_") || k.starts_with("LOCAL_")) continue;  // the server's own notes
    EXPECT_TRUE(k == "Host" || k == "Accept" || k == "User-Agent") << k << ": " << v;
  }
  // The loop above would also pass with no headers recorded; this shows that the handler filled
  // seen.
  EXPECT_TRUE(seen.count("User-Agent"));

  // An empty 200 body still opens the sink: the caller gets its (empty) file.
  memory e;
  ASSERT_TRUE(get(s.url() + "/empty", {}, e.sink()));
  EXPECT_EQ(e.opens, 1);
}

TEST(Http, SinkErrorsAndTheTimeLimitEndTheTransfer) {
  std::atomic<bool> release{false};
  loopback s;
  s.srv->Get("/data", [](const httplib::Request&, httplib::Response& r) { r.set_content("data", "text/plain"); });
  s.srv->Get("/slow", [&](const httplib::Request&, httplib::Response& r) {
    // Sleeps for up to 30 seconds, far past the client's 300 ms limit, but wakes within about 10
    // ms of release being set.
    for (int i = 0; i < 3000 && !release; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.set_content("late", "text/plain");
  });
  s.start();

  httpSink refuseOpen{.open = [] { return Status(std::unexpected(Error::make("disk full"))); },
                      .write = [](std::string_view) { return Status{}; }};
  auto a = get(s.url() + "/data", {}, refuseOpen);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "disk full");

  httpSink refuseWrite{.open = [] { return Status{}; },
                       .write = [](std::string_view) { return Status(std::unexpected(Error::make("no space"))); }};
  auto b = get(s.url() + "/data", {}, refuseWrite);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), "no space");

  memory m;
  httpOptions opt;
  opt.limit = std::chrono::milliseconds(300);
  auto c = get(s.url() + "/slow", opt, m.sink());
  // Set before the assertions, because a failed ASSERT leaves the test at once and the handler
  // would sleep on.
  release = true;
  ASSERT_FALSE(c);
  // A transfer error is prefixed with the URL, whereas the sink errors above come back word for
  // word.
  EXPECT_TRUE(c.error().text().starts_with(s.url() + "/slow: ")) << c.error().text();
  EXPECT_EQ(m.opens, 0);

  // A flag set before the start stops it at once.
  std::atomic<bool> stop{true};
  // Clears the 300 ms limit, leaving the flag as the only thing set to end this transfer.
  opt = {};
  opt.stop = &stop;
  auto d = get(s.url() + "/data", opt, m.sink());
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().text().find(stoppedText), std::string::npos);
}

// A server that sends its headers and 64 KiB, then nothing: the transfer
// ends with "the transfer stalled" once nothing came for the stall time (made
// short here); the overall limit, when it comes first, still says its own.
TEST(Http, StalledTransferEnds) {
  rawServer s([](int fd) {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(64 * 1024, 'a'));
    char b[256];
    // Blocks until the client closes its end, keeping the connection open so that the client sees
    // silence and not an early end of the body.
    while (::recv(fd, b, sizeof b, 0) > 0) {
    }
  });
  memory m;
  httpOptions opt;
  opt.stall = std::chrono::seconds(1);
  auto r = get(s.url() + "/x", opt, m.sink());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), stalledText);
  // What came before the stall has already gone to the sink: 65536 of the promised 1048576 bytes.
  EXPECT_EQ(m.body.size(), 64u * 1024);

  // Puts the stall time back to its default, so the 500 ms limit comes first. The sink is reused
  // and its body is not checked again.
  opt = {};
  opt.limit = std::chrono::milliseconds(500);
  auto l = get(s.url() + "/x", opt, m.sink());
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().text(), stalledText);
  EXPECT_EQ(l.error().text().find("stalled"), std::string::npos) << l.error().text();
}

TEST(Http, HttpsVerifiesTheServerCertificate) {
  testCerts certs;
  ASSERT_TRUE(certs.make());
  loopback s(std::make_unique<httplib::SSLServer>(certs.cert.c_str(), certs.key.c_str()));
  s.srv->Get("/x", [](const httplib::Request&, httplib::Response& r) { r.set_content("secret", "text/plain"); });
  s.start();

  memory refused;
  auto r = get(s.url("https") + "/x", {}, refused.sink());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with(s.url("https") + "/x: ")) << r.error().text();
  EXPECT_EQ(refused.opens, 0);

  // A certificate error is not tried again.
  int waits = 0;
  // The callback runs for a retry, so a count of zero means the first failure was final.
  auto again = getRetried(s.url("https") + "/x", {}, refused.sink(), [&](const retryNote&) { waits++; });
  ASSERT_FALSE(again);
  EXPECT_EQ(waits, 0);

  memory trusted;
  httpOptions opt;
  // The same request now succeeds, so the refusal above came from the unknown issuer and not from
  // the server.
  opt.caFile = certs.ca;
  auto ok = get(s.url("https") + "/x", opt, trusted.sink());
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->code, 200);
  EXPECT_EQ(trusted.body, "secret");
}

TEST(Http, RedirectsNeverLeaveHttps) {
  testCerts certs;
  ASSERT_TRUE(certs.make());
  std::atomic<int> plainHits{0};
  loopback plain;
  plain.srv->Get("/x", [&](const httplib::Request&, httplib::Response& r) {
    plainHits++;
    r.set_content("in the clear", "text/plain");
  });
  plain.start();
  loopback s(std::make_unique<httplib::SSLServer>(certs.cert.c_str(), certs.key.c_str()));
  const std::string down = plain.url() + "/x";
  s.srv->Get("/down", [&](const httplib::Request&, httplib::Response& r) { r.set_redirect(down); });
  s.srv->Get("/up", [&](const httplib::Request&, httplib::Response& r) { r.set_redirect(s.url("https") + "/x"); });
  s.srv->Get("/x", [](const httplib::Request&, httplib::Response& r) { r.set_content("secret", "text/plain"); });
  s.start();
  httpOptions opt;
  // With the test's own authority accepted, a failure on /down can only come from the redirect,
  // not from the certificate.
  opt.caFile = certs.ca;

  memory refused;
  auto r = get(s.url("https") + "/down", opt, refused.sink());
  ASSERT_FALSE(r) << "followed a redirect from https to " << down;
  EXPECT_TRUE(r.error().text().starts_with(s.url("https") + "/down: ")) << r.error().text();
  EXPECT_EQ(refused.opens, 0);
  // An untouched sink alone would not rule out a request sent in the clear; the plain server's own
  // count does.
  EXPECT_EQ(plainHits.load(), 0);

  // A redirect from https to https is followed, which shows that /down was refused for its target
  // and not because redirects are off.
  memory kept;
  auto ok = get(s.url("https") + "/up", opt, kept.sink());
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(kept.body, "secret");
}

} // namespace
} // namespace kestro

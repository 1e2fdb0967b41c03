// Plain GET requests to the code-hosting service, over libcurl. A request sends
// no headers of this program's own, follows redirects (never from https down to
// http), verifies the server's certificate against the system's store, and
// hands the body of a 200 reply to a sink piece by piece, so nothing large is
// held in memory. Any other status is returned, not treated as an error, and
// its body is not read.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "os/error.h"

namespace kestro {

// How one request is made.
struct httpOptions {
  // Limit for the whole exchange, body included; zero for none.
  std::chrono::milliseconds limit{0};
  // A transfer that receives nothing for this long ends with stalledText.
  std::chrono::seconds stall{60};
  // When set and true, the transfer ends soon with the error stoppedText.
  const std::atomic<bool>* stop = nullptr;
  // A file of trusted certificates to use instead of the system's store; only tests set it.
  std::string caFile;
  // When set, called with the bytes of the body received so far and the
  // body's whole length (-1 when the reply does not say), often (on most
  // pieces, and about once a second while nothing comes).
  std::function<void(std::int64_t, std::int64_t)> progress;
};

// Where the body of a 200 reply goes. open runs once, before the first byte (also
// for an empty body); write takes each piece in order. An error from either ends
// the transfer, and get returns that error.
struct httpSink {
  std::function<Status()> open;
  std::function<Status(std::string_view)> write;
};

// The final reply of a request.
struct httpReply {
  long code = 0;
  std::string status;  // code and reason phrase, as "404 Not Found"
  // How long the server asks the client to wait before it asks again
  // (Retry-After, in seconds or as a date); -1 when it does not say.
  std::chrono::seconds retryAfter{-1};
};

// One failed try of a request that will be tried again.
struct retryNote {
  std::string what;  // the error's text, or the reply's status
  std::chrono::seconds wait;  // until the next try
  int failed;  // the number of the try that failed, from 1
  int tries;   // how many tries there are in all
};

// The tries of a request, and the waits before the second and the third.
inline constexpr int retryTries = 3;
inline constexpr std::chrono::seconds retryWaits[retryTries - 1] = {std::chrono::seconds(2), std::chrono::seconds(8)};
// The longest wait a server's Retry-After gets.
inline constexpr std::chrono::seconds retryMost{60};

// The text of the error a transfer ends with when its stop flag is set.
inline constexpr std::string_view stoppedText = "the transfer was stopped";

// The text of the error a transfer ends with when nothing came for its stall time.
inline constexpr std::string_view stalledText = "the transfer stalled";

// Sends a GET for url. An error means no usable reply: no connection, name
// lookup, TLS, the time limit, a stall, a stop, or a body that broke off or that sink
// refused (sink.open has then run).
[[nodiscard]] Result<httpReply> get(const std::string& url, const httpOptions& opt, const httpSink& sink);

// Sends a GET for url like get, and tries again, up to retryTries in all, when
// the failure may pass: a connection refused or reset, a time-out or a stall,
// a name that did not resolve, a reply of 429 or 5xx. It waits retryWaits
// between tries, or what the server's Retry-After asks, up to retryMost;
// waiting is told of each wait first. The stop flag ends a wait at once. A
// 4xx reply, a certificate error, a stop and a failure of the sink are not
// tried again. sink.open runs again on each try whose body flows.
[[nodiscard]] Result<httpReply> getRetried(const std::string& url, const httpOptions& opt, const httpSink& sink,
                                           const std::function<void(const retryNote&)>& waiting);

// The reason phrase of a status code, "" for an unknown code.
std::string_view reasonPhrase(long code);

} // namespace kestro

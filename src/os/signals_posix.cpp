#include <signal.h>

#include <atomic>

#include "os/signals.h"

namespace kestro {

namespace {

// Set from the signal handler: a lock-free atomic is safe there.
std::atomic<bool> asked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onSignal(int) { asked.store(true); }

} // namespace

void closeOnSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // Other threads' system calls go on rather than fail with EINTR.
  sa.sa_flags = SA_RESTART;
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
}

bool closeAsked() { return asked.load(); }

} // namespace kestro

#include <pthread.h>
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
  // What the parent left set is undone first: exec resets handled signals
  // but keeps ignored ones and the mask. An ignored SIGCHLD has the kernel
  // reap our children, so no wait finds their status (and a pid may be
  // handed out again before we look); a blocked SIGTERM never closes us.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // Other threads' system calls go on rather than fail with EINTR.
  sa.sa_flags = SA_RESTART;
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
}

bool closeAsked() { return asked.load(); }

} // namespace kestro

// A program whose threads spend their time inside the allocator when one of
// them gets a fault: the guard must still end it with status 1 and its
// records, though that thread holds the allocator's lock.
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "log.h"
#include "os/signals.h"

// Where the blocks live, so the compiler can't drop the calls.
void* volatile slots[4][16];

int main() {
  // As the installer starts: what the parent left blocked or ignored is undone
  // first, so a blocked SIGALRM can't keep the fault path's watchdog away.
  kestro::closeOnSignals();
  kestro::guard();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      // Sizes past the per-thread cache, so each call takes the arena's lock.
      for (std::size_t i = 0;; i++) {
        void* volatile& slot = slots[t][i % 16];
        std::free(slot);
        slot = std::malloc(2048 + (i * 977 + t * 131) % 60000);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pthread_kill(threads[1].native_handle(), SIGSEGV);
  for (std::thread& t : threads) t.join();
}

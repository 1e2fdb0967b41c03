// A stand-in for a helper a setup starts through sudo or pkexec: installed
// setuid root by a test, it becomes root wholly (real and saved ids too), so
// the user who started it may not signal it; it ignores the terminal's
// hang-up and SIGTERM, adds its pid to the file its argument names, and waits.
//   kestro_root_helper PIDFILE
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2 || ::setresuid(0, 0, 0) != 0) return 1;
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  std::FILE* f = std::fopen(argv[1], "a");
  if (f == nullptr) return 1;
  std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
  std::fclose(f);
  for (;;) ::pause();
}

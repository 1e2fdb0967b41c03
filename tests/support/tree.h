// Test helper (Linux): a setup whose processes try to outlive it, each in its
// own way: a double-forked one that detached into a new session with a
// cleared environment, a child that ignores SIGHUP and SIGTERM, and a
// double-forked one whose parent left at once. Each, and the setup itself, writes its pid
// to a file once it is up; then the setup waits.
#pragma once
#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/env.h"

namespace kestro::testing {

struct hardTree {
  std::string script;  // the setup, run with sh
  std::string pids;    // where the pids go

  // Writes the setup into the folder "tree" of dir.
  explicit hardTree(const std::string& dir) : script(dir + "/tree/tree.sh"), pids(dir + "/tree/pids") {
    // Each middle shell that leaves at once makes an orphan, which a Kill
    // by parent ids alone can't find.
    writeFile(script, R"(p="$1"
/bin/sh -c 'setsid env -i /bin/sh -c "echo \$\$ >> \"\$1\"; exec /bin/sleep 1000" sh "$1" &' sh "$p"
/bin/sh -c 'trap "" HUP TERM; echo $$ >> "$1"; exec /bin/sleep 1000' sh "$p" &
/bin/sh -c '/bin/sh -c "echo \$\$ >> \"\$1\"; exec /bin/sleep 1000" sh "$1" &' sh "$p"
echo $$ >> "$p"
exec /bin/sleep 1000
)");
  }
  // The setup command: sh, the script, the pid file.
  std::vector<std::string> command() const { return {"sh", script, pids}; }

  // The pids written so far.
  std::set<int> up() const {
    std::istringstream in(readFile(pids));
    std::set<int> s;
    for (int pid; in >> pid;) s.insert(pid);
    return s;
  }
  // Waits until all four are up; their pids.
  std::set<int> started() const {
    eventually([&] { return up().size() == 4; });
    return up();
  }
};

// Whether pid has ended: gone, or a zombie waiting for its parent.
inline bool ended(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
}

// Those of pids still running after waiting up to within, each then killed so
// that no test leaves one behind.
inline std::set<int> survivors(const std::set<int>& pids,
                               std::chrono::milliseconds within = std::chrono::seconds(10)) {
  std::set<int> alive;
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    alive.clear();
    for (int pid : pids)
      if (!ended(pid)) alive.insert(pid);
    if (alive.empty() || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int pid : alive) ::kill(pid, SIGKILL);
  return alive;
}

} // namespace kestro::testing

// Test helper: runs a program to its end with extra environment entries and
// returns its exit status and what it wrote.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "support/env.h"

extern char** environ;

namespace kestro::testing {

struct RunResult {
  int status = -1;  // exit status; 128 + signal when signalled
  std::string out, err;
};

// Runs path to its end. With during, calls it with the child's pid once the
// child has started, and then waits for the child.
inline RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                            const std::vector<std::string>& extraEnv = {},
                            const std::function<void(pid_t)>& during = {}) {
  scratchDir io;
  std::string outPath = io / "out", errPath = io / "err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; e++) envs.emplace_back(*e);
  envs.insert(envs.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  RunResult r;
  if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
    if (during) during(pid);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

} // namespace kestro::testing

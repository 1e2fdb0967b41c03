// What running child processes shares on every system.
#include <thread>

#include "term/term.h"

namespace kestro::term {

Status exitStatus(const Result<std::int64_t>& code) {
  if (!code) return std::unexpected(code.error());
  // Off Windows a child ended by SIGKILL arrives here as 128 + 9, giving "exit status 137".
  if (*code != 0) return std::unexpected(Error::make("exit status " + std::to_string(*code)));
  return {};
}

Status Cmd::run() const {
  auto child = start();
  if (!child) return std::unexpected(child.error());
  return exitStatus(child->wait());
}

Cmd Command(std::string name, std::vector<std::string> args) {
  return Cmd{std::move(name), std::move(args), {}, {}};
}

void reap(Child child) {
  // The lambda owns the moved child, so it outlives this call; mutable is needed because wait is
  // not const.
  std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
}

} // namespace kestro::term

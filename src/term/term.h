// Running programs: a console program in a pseudo terminal (Start, Proc,
// Kill), cleaning its output into plain text (Clean), and plain hidden child
// processes (Command). One interface; term_posix.cpp and term_windows.cpp
// implement it for each system.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace kestro::term {

// Size of the pseudo console.
inline constexpr int cols = 250;
inline constexpr int rows = 50;

// A program running in a pseudo console. Read until Read returns 0 (the end
// of the output) or an error, then call Wait once.
struct Proc {
  struct Impl;
  std::unique_ptr<Impl> impl;
  std::int64_t Pid = 0;

  Proc();
  Proc(Proc&&) noexcept;
  Proc& operator=(Proc&&) noexcept;
  ~Proc();

  // Up to n bytes of the console's output; 0 once the program has ended.
  [[nodiscard]] Result<std::size_t> Read(char* buf, std::size_t n);
  // Blocks until the program has ended, closes everything, returns the exit
  // code (never negative; 128 + signal for a signalled child off Windows).
  // Clears Pid: the id may name another process from now on.
  std::int64_t Wait();
};

// Starts name (looked up on PATH) with args in dir (empty: the installer's
// folder at this call), in a pseudo console of cols x rows, with the
// installer's environment.
[[nodiscard]] Result<Proc> Start(const std::string& dir, const std::string& name,
                                 const std::vector<std::string>& args);

// Readies ahead of need what the next Start needs before it can start a
// program, so that Start only hands it the program: on Linux a keeper, this
// program's own file started in a mode of its own, which takes several plain
// starts' time to load. Returns at once; call it well before Start (a build
// calls it before its downloads). What it readied and no Start used ends
// with the installer. Start works without it, at the full cost. Nothing on
// Windows.
void Prepare();

// The console output as plain text with line feeds: cursor-forward moves become
// spaces, moves to column 1 become line feeds, other sequences are removed and
// CR LF becomes LF. Keeps no state between calls.
std::string Clean(std::string_view s);

// Clean for output read in pieces cut anywhere. An end that the next read may
// still change (a sequence not yet finished, a carriage return whose line
// feed may follow) is held back and cleaned with the next read, and so is a
// UTF-8 character that the cleaned text ends in the middle of: the pieces
// come out as Clean gives the whole output, each of whole characters.
struct Cleaner {
  // The cleaned text of the reads so far, up to what is held back.
  std::string Clean(std::string_view read);
  // What is held back, cleaned as it stands: the output has ended.
  std::string End();

  std::string held;      // the read's unsettled end
  std::string cutShort;  // cleaned bytes of a character cut short
};

// Ends the program pid, started by Start, and every process it started, also
// one whose parent has ended or that detached itself, forcefully. Does not
// wait for the tree to end (the frame loop calls it); the end shows as the
// end of the program's output. On Linux, processes of another user that
// can't be signalled are given up on after 2 s and named in the output. Any
// other pid, also that of a program already waited for, is left alone.
void Kill(std::int64_t pid);

// A plain child process, prepared by Command and started by the caller. On
// Windows its window is hidden. Arguments travel as a list, never through a
// shell.
struct Child {
  std::int64_t pid = 0;
  // Blocks until the child has ended; its exit status (on Windows the
  // unsigned 32-bit exit code, so 0xC000013A stays positive).
  [[nodiscard]] Result<std::int64_t> wait();
  struct Impl;
  std::shared_ptr<Impl> impl;
};

struct Cmd {
  std::string name;
  std::vector<std::string> args;
  std::string dir;               // working folder; empty: the installer's
  std::vector<std::string> env;  // "NAME=value" entries added to the installer's
                                 // environment, replacing one of the same name

  // Starts the child without waiting for it.
  [[nodiscard]] Result<Child> start() const;
  // Runs the child to its end, keeping its standard output. An exit status
  // other than 0 is an error ("exit status N").
  [[nodiscard]] Result<std::string> output() const;
  // Runs the child to its end; an exit status other than 0 is an error.
  [[nodiscard]] Status run() const;
};

Cmd Command(std::string name, std::vector<std::string> args);

// Whether name is found the way Start and Command look programs up.
bool found(const std::string& name);

// Nothing for exit code 0; otherwise an error, "exit status N" for a non-zero code.
[[nodiscard]] Status exitStatus(const Result<std::int64_t>& code);

// Waits for child on a background thread of its own, so that it never lingers
// as a zombie; nothing is reported.
void reap(Child child);

} // namespace kestro::term

// The few operating-system calls the log and its fault guard need, one file per
// system: appending a record in one write, the local time with its offset, a
// stack trace of the current thread, and catching fatal signals.
#pragma once
#include <ctime>
#include <string>

namespace kestro {

// Appends bytes to path in a single write, creating the file with mode 0644;
// failures are ignored.
void appendFile(const std::string& path, const std::string& bytes);

// The local broken-down time of t and its offset from UTC in seconds.
struct localTime {
  std::tm tm;
  long offset;
};
localTime toLocal(std::time_t t);

// The current thread's call stack, one frame a line.
std::string stackTrace();

// Runs handler with a description when the process gets a fatal signal
// (segmentation fault, abort, bad arithmetic, illegal instruction, bus error).
void onFatalSignal(void (*handler)(const std::string& what));

} // namespace kestro

// The few operating-system calls the logs and the fault guard need, one file per
// system: appending a record in one write, opening a build log, the local time
// with its offset, a stack trace of the current thread, and catching fatal
// signals.
#pragma once
#include <cstdio>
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

// Opens a build log at path for reading and writing, created or emptied, with
// mode 0666 and not inherited by child processes (a setup must not hold it).
// Unbuffered, so the log can be read while the build runs. Null when it can't
// be opened.
std::FILE* openLog(const std::string& path);

// Runs handler with a description when the process gets a fatal signal
// (segmentation fault, abort, bad arithmetic, illegal instruction, bus error).
void onFatalSignal(void (*handler)(const std::string& what));

} // namespace kestro

// The installer's own log, "launcher.log", and its one way to give up. Every
// record is appended with a single write to a file opened for it; logging never
// fails visibly.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "os/error.h"

namespace kestro {

// The log file's path; creates its folder (mode 0755) on every call, ignoring
// failure. The folder is "kestro-launcher" in the configuration folder, else in
// the temporary folder.
std::string logPath();

// Appends one record: the local time, a space, the printf-formatted message and
// a line feed. Control characters in the message are escaped (a line feed as
// \n), so a record is one line. A log that cannot be opened loses the record.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// s with its control characters written as \n, \r, \t or \xHH.
std::string escapeControls(std::string_view s);

// The record's time stamp: 2025-03-04T09:05:03+01:00, or ...Z at offset zero.
std::string stamp(std::time_t t);

// Logs err as "stopped:", writes it to standard error, shows the message box
// and ends the process with status 1.
[[noreturn]] void fatal(const Error& err);

// From here on a fault that escapes (an uncaught exception, a fatal signal on
// any thread) becomes a "panic:" record with a stack trace and a "stopped:"
// record, the message on standard error and in a box, and exit status 1. In
// the process a fault starts to show that box (KESTRO_ALERT holds the text),
// shows it and ends instead.
void guard();

} // namespace kestro

// The few operating-system calls the logs and the fault guard need, one file per
// system: appending a record in one write, opening a build log, the local time
// with its offset and the zone it is read in, and the fault path, which must
// work when a fault strikes anywhere, even inside the allocator, so it
// allocates nothing and takes no lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace kestro {

// Appends bytes to path in a single write, creating the file with mode 0644
// whatever the umask; failures are ignored.
void appendFile(const std::string& path, const std::string& bytes);

// Where TZ is unset, sets it to zoneEntry's value, the zone an unset TZ
// stands for. The C library otherwise reads that zone's file again at every
// conversion to local time, and libzip converts each entry's time as it opens
// an archive: twenty thousand look-ups for a large one. Call it before any
// thread starts. Nothing on Windows, whose C runtime reads the zone once.
void settleTimeZone();
// Children are started without this entry: for them it changes nothing, and
// not every program reads its form.
inline constexpr std::string_view zoneEntry = "TZ=:/etc/localtime";

// The local broken-down time of t and its offset from UTC in seconds.
struct localTime {
  std::tm tm;
  long offset;
};
localTime toLocal(std::time_t t);

// Creates a build log at path for reading and writing, never opening a file
// that exists, with mode 0644 whatever the umask (no other user may change
// what it says) and not inherited by child processes (a setup must not hold
// it). Unbuffered, so the log can be read while the build runs.
// Null when it can't be made, with errno set (EEXIST when path exists).
std::FILE* openLog(const std::string& path);

// The record's time stamp of t at the zone offset (seconds), as in
// 2025-03-04T09:05:03+01:00 or ...Z at offset zero, written into out (at
// least 32 bytes); returns its length. Calls nothing, so the fault path can use it.
std::size_t stampInto(char* out, std::time_t t, long offset);

// What the fault path needs, made while the guard is installed.
struct faultPlan {
  std::string log;      // the log file's path
  std::string details;  // "\n\nDetails: " and the log's path, for the message
  long offset = 0;      // the zone offset then, for the records' stamps
  bool box = false;     // a display is there to show the message box on
};

// From now on a fatal signal on any thread (on Windows, an unhandled
// exception) ends the process through die.
void onFault(const faultPlan& plan);

// The fault path: appends "panic: what" with the current thread's stack trace
// and "stopped: what" to the log, writes what and the message to standard
// error, removes the files on their way (transient.h), shows the message box
// from a fresh process where there is a display,
// and ends the process with status 1 within seconds, whatever else is running.
// Safe inside a signal handler; what is used before anything is written.
[[noreturn]] void die(const char* what);

// The text a faulting copy of this program handed to the fresh copy it
// started to show the message box, read as the system keeps it (UTF-16 on
// Windows), as UTF-8; empty in any other start.
std::string boxTextGiven();

// A fixed-size text built without allocating, for the fault path.
template <std::size_t N>
struct fixedText {
  char s[N];
  std::size_t n = 0;
  void add(const char* p, std::size_t len) {
    if (len > N - n) len = N - n;
    std::memcpy(s + n, p, len);
    n += len;
  }
  void add(const char* p) { add(p, std::strlen(p)); }
};

// value as digits hex digits (0-9, a-f), added to t; allocates nothing.
template <std::size_t N>
void hexInto(fixedText<N>& t, std::uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    const char c = "0123456789abcdef"[(value >> (4 * i)) & 0xf];
    t.add(&c, 1);
  }
}

// One record of the fault path: the stamp of now at offset, a space, head,
// what and a line feed.
inline fixedText<4096> faultRecord(long offset, const char* head, const char* what) {
  fixedText<4096> r;
  char stamp[48];
  r.add(stamp, stampInto(stamp, std::time(nullptr), offset));
  r.add(" "), r.add(head), r.add(what), r.add("\n");
  return r;
}

} // namespace kestro

// Clean as four hand-written scanners, one per rewrite and in the same order:
// cursor forward to spaces, cursor to column 1 to a line feed, removal of the
// other sequences, CR LF to LF. Each pass does exactly what a global
// replacement of its pattern does (leftmost match, no rescan of what it
// wrote), so a sequence that only appears once an earlier pass has removed
// something between its parts is still found by a later pass. The patterns,
// with the bytes read as Latin-1:
//   cursorRight  \x1b\[(\d*)C
//   toLineStart  \x1b\[\d+;1H
//   escapes      \x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\x1b[=>]
// A regex engine finds these a good deal slower: output arrives in small
// chunks dense with sequences, and per-match overhead dominates.
#include <algorithm>
#include <cstring>

#include "term/term.h"

namespace kestro::term {
namespace {

constexpr char esc = '\x1b';
constexpr char bel = '\x07';
// A forward move never goes past the console's last column, and a huge count
// must not turn into a huge string.
constexpr std::size_t maxForward = cols;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the next lead byte is at or after from, or npos.
std::size_t find(const char* d, std::size_t n, std::size_t from, char lead) {
  const void* p = std::memchr(d + from, lead, n - from);
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - d) : std::string::npos;
}

// A match found at a lead byte: it ends before end and becomes put (or
// nothing when put is negative). end 0: no match here.
struct Hit {
  std::size_t end = 0;
  int put = -1;
};

// Replaces, in place, each leftmost non-overlapping match that starts with
// lead; every replacement is shorter than its match, so writing never
// overtakes reading.
template <class Match>
void replaceInPlace(std::string& s, char lead, Match match) {
  char* d = s.data();
  const std::size_t n = s.size();
  std::size_t r = 0, w = 0;
  auto keep = [&](std::size_t to) {
    if (w != r) std::memmove(d + w, d + r, to - r);
    w += to - r;
    r = to;
  };
  for (std::size_t at; (at = find(d, n, r, lead)) != std::string::npos;) {
    const Hit h = match(d, n, at);
    if (h.end == 0) {
      keep(at + 1);
      continue;
    }
    keep(at);
    if (h.put >= 0) d[w++] = static_cast<char>(h.put);
    r = h.end;
  }
  keep(n);
  s.resize(w);
}

// cursorRight: each match becomes its count of spaces (one without digits).
// Spaces can outnumber the sequence's bytes, so this pass writes a new string.
std::string cursorRight(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 64);
  const char* d = s.data();
  const std::size_t n = s.size();
  std::size_t r = 0;
  for (std::size_t at; (at = find(d, n, r, esc)) != std::string::npos;) {
    std::size_t j = at + 1;
    if (j < n && d[j] == '[') {
      std::size_t count = 0;
      const std::size_t first = ++j;
      for (; j < n && digit(d[j]); ++j) count = std::min(count * 10 + (d[j] - '0'), maxForward);
      if (j < n && d[j] == 'C') {
        out.append(d + r, at - r);
        out.append(j == first ? 1 : count, ' ');
        r = j + 1;
        continue;
      }
    }
    out.append(d + r, at + 1 - r);
    r = at + 1;
  }
  out.append(d + r, n - r);
  return out;
}

// toLineStart: ESC "[" digits ";1H" becomes a line feed.
Hit toLineStart(const char* d, std::size_t n, std::size_t at) {
  std::size_t j = at + 1;
  if (j >= n || d[j] != '[') return {};
  const std::size_t first = ++j;
  while (j < n && digit(d[j])) ++j;
  if (j == first || n - j < 3 || d[j] != ';' || d[j + 1] != '1' || d[j + 2] != 'H') return {};
  return {j + 3, '\n'};
}

// escapes: a control sequence, an operating-system command up to its bell,
// or ESC "=" / ESC ">"; each is removed.
Hit escapes(const char* d, std::size_t n, std::size_t at) {
  if (at + 1 >= n) return {};
  switch (d[at + 1]) {
    case '[': {
      std::size_t j = at + 2;
      while (j < n && (digit(d[j]) || d[j] == ';' || d[j] == '?')) ++j;
      if (j < n && letter(d[j])) return {j + 1};
      return {};
    }
    case ']': {
      const std::size_t b = find(d, n, at + 2, bel);
      if (b == std::string::npos) return {};
      return {b + 1};
    }
    case '=':
    case '>':
      return {at + 2};
    default:
      return {};
  }
}

// CR LF becomes LF.
Hit crlf(const char* d, std::size_t n, std::size_t at) {
  if (at + 1 < n && d[at + 1] == '\n') return {at + 2, '\n'};
  return {};
}

} // namespace

std::string Clean(std::string_view s) {
  std::string out = cursorRight(s);
  replaceInPlace(out, esc, toLineStart);
  replaceInPlace(out, esc, escapes);
  replaceInPlace(out, '\r', crlf);
  return out;
}

} // namespace kestro::term

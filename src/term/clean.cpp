// Clean by hand-written scanners that give exactly what a global replacement
// of each pattern gives (leftmost match, no rescan of what was written), in
// the design's order: cursor forward to spaces, cursor to column 1 to a line
// feed, removal of the other sequences, CR LF to LF. The patterns, with the
// bytes read as Latin-1:
//   cursorRight  \x1b\[(\d*)C
//   toLineStart  \x1b\[\d+;1H
//   escapes      \x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\x1b[=>]
// All four usually run as one scan; the text where that would differ runs
// them one after another. A regex engine is several times slower here:
// output comes in small chunks dense with sequences, and per-match overhead
// dominates.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// cursorRight at a lead byte: where the match ends (0: none) and how many
// spaces it becomes (one without digits).
struct Move {
  std::size_t end = 0;
  std::size_t spaces = 0;
};

Move cursorRightAt(const char* d, std::size_t n, std::size_t at) {
  std::size_t j = at + 1;
  if (j >= n || d[j] != '[') return {};
  std::size_t count = 0;
  const std::size_t first = ++j;
  for (; j < n && digit(d[j]); ++j) count = std::min(count * 10 + static_cast<std::size_t>(d[j] - '0'), maxForward);
  if (j >= n || d[j] != 'C') return {};
  return {j + 1, j == first ? 1 : count};
}

// cursorRight over all of s. Spaces can outnumber the sequence's bytes, so
// this pass writes a new string.
std::string cursorRight(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 64);
  const char* d = s.data();
  const std::size_t n = s.size();
  std::size_t r = 0;
  for (std::size_t at; (at = find(d, n, r, esc)) != std::string::npos;) {
    const Move m = cursorRightAt(d, n, at);
    out.append(d + r, (m.end ? at : at + 1) - r);
    out.append(m.spaces, ' ');
    r = m.end ? m.end : at + 1;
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

// Where the next escape or carriage return is at or after i, or n: sixteen
// bytes at a time where the processor has SSE2 (every x86-64 does), since
// console output has one every few dozen bytes and a call per byte sought
// costs more than the search.
std::size_t nextStop(const char* d, std::size_t n, std::size_t i) {
#if defined(__SSE2__)
  const __m128i e = _mm_set1_epi8(esc), cr = _mm_set1_epi8('\r');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, e), _mm_cmpeq_epi8(v, cr)));
    if (hit != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hit)));
  }
#endif
  while (i < n && d[i] != esc && d[i] != '\r') ++i;
  return i;
}

// The sequence at an escape, as the three patterns in their order take it,
// with the digits after "[" read once (most sequences are colours).
struct Seq {
  enum Kind { none, forward, lineStart, removed } kind = none;
  std::size_t end = 0;
  std::size_t spaces = 0;
};

Seq sequenceAt(const char* d, std::size_t n, std::size_t at) {
  if (at + 1 < n && d[at + 1] == '[') {
    std::size_t j = at + 2, count = 0;
    for (; j < n && digit(d[j]); ++j) count = std::min(count * 10 + static_cast<std::size_t>(d[j] - '0'), maxForward);
    if (j == n) return {};
    if (d[j] == 'C') return {Seq::forward, j + 1, j == at + 2 ? 1 : count};
    if (d[j] == ';' && j > at + 2 && n - j >= 3 && d[j + 1] == '1' && d[j + 2] == 'H') return {Seq::lineStart, j + 3};
    while (j < n && (digit(d[j]) || d[j] == ';' || d[j] == '?')) ++j;
    if (j < n && letter(d[j])) return {Seq::removed, j + 1};
    return {};
  }
  if (const Hit h = escapes(d, n, at); h.end) return {Seq::removed, h.end};
  return {};
}

// All four passes in one scan, which gives the same text as long as no
// forward move has a count of 0: removing one of those is the only way an
// earlier pass can join text into a sequence for a later one (spaces and line
// feeds never form part of a sequence). CR LF joins across removed sequences
// too: a line feed written right after a carriage return that is still last
// in out takes its place. False, with out unfinished, when it meets a move of
// 0.
bool allInOneScan(std::string_view s, std::string& out) {
  const char* d = s.data();
  const std::size_t n = s.size();
  // Written through a pointer: every replacement but a forward move is no
  // longer than its match, so what is written plus what is left to read
  // fits in out; a move makes room for its spaces first.
  out.resize(n + 64);
  char* o = out.data();
  std::size_t w = 0, r = 0;
  auto dropCr = [&] {
    if (w > 0 && o[w - 1] == '\r') --w;
  };
  auto text = [&](std::size_t to) {
    if (r == to) return;
    if (d[r] == '\n') dropCr();
    std::memcpy(o + w, d + r, to - r);
    w += to - r;
  };
  for (std::size_t at; (at = nextStop(d, n, r)) < n;) {
    text(at);
    if (d[at] == '\r') {
      const bool lf = at + 1 < n && d[at + 1] == '\n';
      o[w++] = lf ? '\n' : '\r';
      r = at + (lf ? 2 : 1);
      continue;
    }
    const Seq q = sequenceAt(d, n, at);
    if (q.kind == Seq::none) {
      o[w++] = esc;
      r = at + 1;
      continue;
    }
    if (q.kind == Seq::forward) {
      if (q.spaces == 0) return false;
      if (const std::size_t need = w + q.spaces + (n - q.end); need > out.size()) {
        out.resize(need + 256);
        o = out.data();
      }
      std::memset(o + w, ' ', q.spaces);
      w += q.spaces;
    } else if (q.kind == Seq::lineStart) {
      dropCr();
      o[w++] = '\n';
    }
    r = q.end;
  }
  text(n);
  out.resize(w);
  return true;
}

} // namespace

std::string Clean(std::string_view s) {
  std::string out;
  if (allInOneScan(s, out)) return out;
  out = cursorRight(s);
  replaceInPlace(out, esc, toLineStart);
  replaceInPlace(out, esc, escapes);
  replaceInPlace(out, '\r', crlf);
  return out;
}

} // namespace kestro::term

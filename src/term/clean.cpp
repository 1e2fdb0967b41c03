// Clean by hand-written scanners that give exactly what a global replacement
// of each pattern gives (leftmost match, no rescan of what was written), in
// the design's order: cursor forward to spaces, what ends a line (a move to
// column 1, a cursor restore, leaving the alternate screen) to a line feed,
// removal of the other sequences, CR LF to LF. The patterns, with the bytes
// read as Latin-1:
//   cursorRight  \x1b\[(\d*)C
//   toLineStart  \x1b\[\d+;1H|\x1b8|\x1b\[u|\x1b\[\?(?:47|1047|1049)l
//   escapes      \x1b\[[0-9;?]*[A-Za-z]|\x1b[\]P_^X][^\x07]*?(?:\x07|\x1b\\)
//                |\x1b[()*+][!-~]|\x1b[=>7cDEM]|\x1b
// A string sequence (an operating-system command, DCS, APC, PM, SOS) ends at
// its first bell or string terminator, whichever comes first; the last
// alternative takes an escape that starts nothing known, so no escape byte is
// ever left in the text.
// All four usually run as one scan; the text where that would differ runs
// them one after another. A regex engine is several times slower here:
// output comes in small chunks dense with sequences, and per-match overhead
// dominates.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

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
// The longest unfinished end a Cleaner holds back.
constexpr std::size_t maxHeld = 64 * 1024;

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

// Whether the control sequence whose parameters run from "[" + 1 to fin, and
// whose final letter stands at fin, ends the line: a cursor restore
// ("ESC [ u") or leaving the alternate screen ("ESC [ ? 1049 l" and its older
// forms).
bool endsLine(const char* d, std::size_t from, std::size_t fin) {
  const std::string_view params(d + from, fin - from);
  if (d[fin] == 'u') return params.empty();
  return d[fin] == 'l' && (params == "?47" || params == "?1047" || params == "?1049");
}

// toLineStart: what ends the line becomes a line feed: ESC "[" digits ";1H",
// ESC "8", ESC "[u", ESC "[?1049l" (and "?47", "?1047").
Hit toLineStart(const char* d, std::size_t n, std::size_t at) {
  std::size_t j = at + 1;
  if (j < n && d[j] == '8') return {j + 1, '\n'};
  if (j >= n || d[j] != '[') return {};
  const std::size_t first = ++j;
  if (j < n && d[j] == '?') ++j;
  while (j < n && digit(d[j])) ++j;
  if (j < n && (d[first] == '?' || j == first) && endsLine(d, first, j)) return {j + 1, '\n'};
  if (j == first || d[first] == '?' || n - j < 3 || d[j] != ';' || d[j + 1] != '1' || d[j + 2] != 'H') return {};
  return {j + 3, '\n'};
}

// Whether the escape's next byte opens a string sequence: an operating-system
// command, DCS, APC, PM or SOS.
bool opensString(char c) { return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X'; }

// Where a string sequence whose text starts at from ends: after its first
// bell or string terminator (ESC "\"), whichever comes first; 0 while it has
// not ended.
std::size_t stringEnd(const char* d, std::size_t n, std::size_t from) {
  for (std::size_t j = from; j < n; ++j) {
    if (d[j] == bel) return j + 1;
    if (d[j] == esc && j + 1 < n && d[j + 1] == '\\') return j + 2;
  }
  return 0;
}

// escapes: a control sequence, a string sequence up to its end, a character
// set choice, one of the two-byte escapes, and else the escape alone; each is
// removed. Every escape is part of some match.
Hit escapes(const char* d, std::size_t n, std::size_t at) {
  const Hit alone{at + 1};
  if (at + 1 >= n) return alone;
  const char c = d[at + 1];
  if (c == '[') {
    std::size_t j = at + 2;
    while (j < n && (digit(d[j]) || d[j] == ';' || d[j] == '?')) ++j;
    return j < n && letter(d[j]) ? Hit{j + 1} : alone;
  }
  if (opensString(c)) {
    const std::size_t e = stringEnd(d, n, at + 2);
    return e ? Hit{e} : alone;
  }
  if (c == '(' || c == ')' || c == '*' || c == '+') return at + 2 < n && d[at + 2] >= '!' && d[at + 2] <= '~' ? Hit{at + 3} : alone;
  if (c == '=' || c == '>' || c == '7' || c == 'c' || c == 'D' || c == 'E' || c == 'M') return {at + 2};
  return alone;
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

// Whether a forward move of 0 stands in d between from and to: its removal
// joins what stands around it.
bool emptyMove(const char* d, std::size_t from, std::size_t to) {
  for (std::size_t at = from; (at = find(d, to, at, esc)) != std::string::npos; ++at) {
    std::size_t j = at + 1;
    if (j >= to || d[j] != '[') continue;
    const std::size_t first = ++j;
    while (j < to && d[j] == '0') ++j;
    if (j > first && j < to && d[j] == 'C') return true;
  }
  return false;
}

// The sequence at an escape, as the three patterns in their order take it,
// with the digits after "[" read once (most sequences are colours). A string
// sequence with a forward move of 0 inside is left to the passes: the move's
// removal can join a string terminator that ends it sooner.
struct Seq {
  enum Kind { forward, lineStart, removed, passes } kind = removed;
  std::size_t end = 0;
  std::size_t spaces = 0;
};

Seq sequenceAt(const char* d, std::size_t n, std::size_t at) {
  if (at + 1 < n && d[at + 1] == '[') {
    std::size_t j = at + 2, count = 0;
    for (; j < n && digit(d[j]); ++j) count = std::min(count * 10 + static_cast<std::size_t>(d[j] - '0'), maxForward);
    if (j < n && d[j] == 'C') return {Seq::forward, j + 1, j == at + 2 ? 1 : count};
    if (j < n && d[j] == ';' && j > at + 2 && n - j >= 3 && d[j + 1] == '1' && d[j + 2] == 'H') return {Seq::lineStart, j + 3};
    while (j < n && (digit(d[j]) || d[j] == ';' || d[j] == '?')) ++j;
    if (j < n && letter(d[j])) return {endsLine(d, at + 2, j) ? Seq::lineStart : Seq::removed, j + 1};
    return {Seq::removed, at + 1};
  }
  if (at + 1 < n && d[at + 1] == '8') return {Seq::lineStart, at + 2};
  const Hit h = escapes(d, n, at);
  if (h.end > at + 1 && opensString(d[at + 1]) && emptyMove(d, at + 2, h.end)) return {Seq::passes};
  return {Seq::removed, h.end};
}

// All four passes in one scan, which gives the same text as long as no
// forward move has a count of 0: removing one of those is the only way an
// earlier pass can join text into a sequence for a later one (spaces and line
// feeds never form part of a sequence, nor end one). CR LF joins across
// removed sequences too: a line feed written right after a carriage return
// that is still last in out takes its place. False, with out unfinished, when
// it meets a move of 0.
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
    if (q.kind == Seq::passes) return false;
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

// Where a read's cleaning must stop for now: the end of what a later read can
// no longer change. A sequence still open at the end (ESC, ESC "[" and
// parameters, a string sequence without its end, a character set choice
// without its character) and a carriage return that a line
// feed may yet join (it can stand before removed sequences) are held back
// whole.

// Whether the sequence at the escape at at is still open at the end of d:
// some pattern could still match it once more text comes.
bool openAt(const char* d, std::size_t n, std::size_t at) {
  if (at + 1 == n) return true;
  const char c = d[at + 1];
  if (c == '[') {
    std::size_t j = at + 2;
    while (j < n && (digit(d[j]) || d[j] == ';' || d[j] == '?')) ++j;
    return j == n;
  }
  if (opensString(c)) return stringEnd(d, n, at + 2) == 0;
  return (c == '(' || c == ')' || c == '*' || c == '+') && at + 2 == n;
}

// Where a UTF-8 character cut short at the end of s begins, or s.size().
std::size_t cutCharacter(std::string_view s) {
  const std::size_t n = s.size();
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[n - k]);
    if ((b & 0xc0) == 0x80) continue;
    const std::size_t need = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
    if (need <= k) return n;
    // The second byte narrows the lead's range: no overlong form, no
    // surrogate, nothing past U+10FFFF.
    if (k >= 2) {
      const auto c = static_cast<unsigned char>(s[n - k + 1]);
      if ((b == 0xe0 && c < 0xa0) || (b == 0xed && c >= 0xa0) || (b == 0xf0 && c < 0x90) || (b == 0xf4 && c >= 0x90))
        return n;
    }
    return n - k;
  }
  return n;
}

// Whether what follows the escape at e is still a prefix of cursorRight: ""
// or "[" and digits.
bool openCursorRight(std::string_view s, std::size_t e) {
  if (e + 1 == s.size()) return true;
  if (s[e + 1] != '[') return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(e + 2), s.end(), digit);
}

// Whether what follows the escape at e is still a prefix of toLineStart:
// "[", digits, ";", "1", or the start of "[?1049l" and its older forms ("8" and
// "[u" are a byte past the escape or "[").
bool openLineStart(std::string_view s, std::size_t e) {
  const std::string_view t = s.substr(e);
  for (std::string_view form : {"\x1b[?47l", "\x1b[?1047l", "\x1b[?1049l"})
    if (t.size() < form.size() && form.starts_with(t)) return true;
  const std::size_t n = s.size();
  std::size_t j = e + 1;
  if (j == n) return true;
  if (s[j++] != '[') return false;
  const std::size_t first = j;
  while (j < n && digit(s[j])) ++j;
  if (j == n) return true;
  if (j == first || s[j++] != ';') return false;
  return j == n || (s[j] == '1' && j + 1 == n);
}

// Text traced back to the read: each character's place in it. Replacements
// trace to their match's first byte.
struct Traced {
  std::string s;
  std::vector<std::size_t> from;

  void keep(const Traced& in, std::size_t a, std::size_t b) {
    s.append(in.s, a, b - a);
    from.insert(from.end(), in.from.begin() + static_cast<std::ptrdiff_t>(a),
                in.from.begin() + static_cast<std::ptrdiff_t>(b));
  }
  // Cuts the text before cut, keeping the earliest place held back in hold.
  void holdFrom(std::size_t cut, std::size_t& hold) {
    if (cut >= s.size()) return;
    hold = std::min(hold, from[cut]);
    s.resize(cut);
    from.resize(cut);
  }
};

// One pass over traced text: each leftmost match that starts with an escape
// becomes count times put.
template <class Match>
Traced tracedPass(const Traced& in, Match match) {
  Traced out;
  const char* d = in.s.data();
  const std::size_t n = in.s.size();
  std::size_t r = 0;
  for (std::size_t at; (at = find(d, n, r, esc)) != std::string::npos;) {
    const auto [end, count, put] = match(d, n, at);
    out.keep(in, r, end ? at : at + 1);
    out.s.append(count, put);
    out.from.insert(out.from.end(), count, in.from[at]);
    r = end ? end : at + 1;
  }
  out.keep(in, r, n);
  return out;
}

struct Put {
  std::size_t end = 0;
  std::size_t count = 0;
  char put = 0;
};

// The design's four passes, each run only on what the pass before has
// settled, each holding back what it can't settle yet. Needed only for text
// with a forward move of 0, whose removal can join pieces into a sequence for
// a later pass.
std::size_t settledByPasses(std::string_view read) {
  std::size_t hold = read.size();
  Traced t{std::string(read), std::vector<std::size_t>(read.size())};
  for (std::size_t i = 0; i < read.size(); ++i) t.from[i] = i;
  auto lastEsc = [&] { return t.s.rfind(esc); };
  // cursorRight still open: ESC, ESC "[", ESC "[" digits.
  if (std::size_t e = lastEsc(); e != std::string::npos && openCursorRight(t.s, e)) t.holdFrom(e, hold);
  t = tracedPass(t, [](const char* d, std::size_t n, std::size_t at) {
    const Move m = cursorRightAt(d, n, at);
    return Put{m.end, m.spaces, ' '};
  });
  if (std::size_t e = lastEsc(); e != std::string::npos && openLineStart(t.s, e)) t.holdFrom(e, hold);
  t = tracedPass(t, [](const char* d, std::size_t n, std::size_t at) {
    const Hit h = toLineStart(d, n, at);
    return Put{h.end, h.end ? 1u : 0u, '\n'};
  });
  for (std::size_t r = 0, at; (at = find(t.s.data(), t.s.size(), r, esc)) != std::string::npos;) {
    if (openAt(t.s.data(), t.s.size(), at)) {
      t.holdFrom(at, hold);
      break;
    }
    const Hit h = escapes(t.s.data(), t.s.size(), at);
    r = h.end ? h.end : at + 1;
  }
  t = tracedPass(t, [](const char* d, std::size_t n, std::size_t at) { return Put{escapes(d, n, at).end}; });
  if (!t.s.empty() && t.s.back() == '\r') t.holdFrom(t.s.size() - 1, hold);
  return hold;
}

// Where cleaning read must stop for now. One scan, as allInOneScan takes the
// text: an open sequence stops it, and a carriage return that only removed
// sequences follow is held with them.
std::size_t settled(std::string_view read) {
  const char* d = read.data();
  const std::size_t n = read.size();
  std::size_t cr = std::string::npos;  // a carriage return still last in the cleaned text
  std::size_t r = 0;
  for (std::size_t at; (at = nextStop(d, n, r)) < n;) {
    if (at > r) cr = std::string::npos;
    if (d[at] == '\r') {
      const bool lf = at + 1 < n && d[at + 1] == '\n';
      cr = lf ? std::string::npos : at;
      r = at + (lf ? 2 : 1);
      continue;
    }
    if (openAt(d, n, at)) {
      // A move of 0 still to come would join what stands before it to what
      // follows it, for the later passes: only they can tell what that holds.
      if (at + 1 == n || (d[at + 1] == '[' && std::all_of(d + at + 2, d + n, [](char c) { return c == '0'; })))
        return settledByPasses(read);
      return std::min(at, cr);
    }
    const Seq q = sequenceAt(d, n, at);
    if (q.kind == Seq::passes || (q.kind == Seq::forward && q.spaces == 0)) return settledByPasses(read);
    if (q.kind != Seq::removed) cr = std::string::npos;
    r = q.end;
  }
  if (r < n) cr = std::string::npos;
  return cr != std::string::npos ? cr : n;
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

namespace kestro::term {

std::string Cleaner::Clean(std::string_view read) {
  std::string joined;
  if (!held.empty()) {
    joined = held + std::string(read);
    read = joined;
  }
  std::size_t cut = settled(read);
  // A terminal's sequences are short: an end held this long is no sequence,
  // and holding more would let output pile up unseen.
  if (read.size() - cut > maxHeld) cut = read.size();
  std::string out = std::move(cutShort) + term::Clean(read.substr(0, cut));
  held.assign(read.substr(cut));
  // A character's bytes can stand on both sides of a removed sequence, so
  // the cut is found in the cleaned text, not in the read.
  const std::size_t whole = cutCharacter(out);
  cutShort.assign(out, whole);
  out.resize(whole);
  return out;
}

std::string Cleaner::End() {
  std::string out = std::move(cutShort) + term::Clean(held);
  cutShort.clear();
  held.clear();
  return out;
}

} // namespace kestro::term

/*
 * Matches names against wildcard patterns, comparing decoded UTF-8 characters rather than bytes,
 * and lists the paths on disk that a pattern names. glob splits its pattern at separators and
 * carries a list of partial paths from element to element: plain elements are appended without
 * looking at the disk, while wildcard ones go through expand, which tries match on the folder's
 * entries. wellFormed and match both read brackets through set, so they agree on where a set ends.
 */
#include "wildcard.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "os/fs.h"

namespace kestro {

namespace {

constexpr std::size_t npos = std::string_view::npos;

} // namespace

// Needs i < s.size(), as s[i] is read unchecked. It moves i by at least one byte, which keeps the
// loops built on it finite.
char32_t nextChar(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = 0;
  char32_t c = 0, min = 0;
  if (b < 0x80) {
    ++i;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, c = b & 0x07, min = 0x10000;
  }
  // A continuation byte in lead position leaves len at 0; a sequence cut off by the end of s is
  // also taken as a single byte.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0x110000 + b;
  }
  for (int k = 1; k < len; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      ++i;
      return 0x110000 + b;
    }
    // For C3 A9, c starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9, é.
    c = (c << 6) | (cb & 0x3F);
  }
  // min refuses overlong forms: C0 AF would decode to 0x2F, "/", but lies below 0x80, so C0 counts
  // as a stray byte.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0x110000 + b;
  }
  i += len;
  return c;
}

namespace {

// Reads the set whose "[" is just before p[i]. Returns the index after its "]",
// or npos when it is not closed; hit tells whether c is in the set.
std::size_t set(std::string_view p, std::size_t i, char32_t c, bool& hit) {
  bool negated = false;
  if (i < p.size() && p[i] == '^') {
    negated = true;
    ++i;
  }
  bool in = false;
  for (bool first = true;; first = false) {
    if (i >= p.size()) return npos;
    if (p[i] == ']' && !first) break;
    char32_t lo = nextChar(p, i), hi = lo;
    // In "[a-]" the "-" stands before "]", so it is no range and the next round reads it as a
    // member.
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      hi = nextChar(p, i);
    }
    // No early exit on a hit: the closing "]" must still be found. A reversed range such as "z-a"
    // holds nothing.
    if (lo <= c && c <= hi) in = true;
  }
  hit = in != negated;
  return i + 1;
}

#ifdef _WIN32
bool separator(char c) { return c == '/' || c == '\\'; }
constexpr char nativeSeparator = '\\';
#else
bool separator(char c) { return c == '/'; }
constexpr char nativeSeparator = '/';
#endif

// Appends to out the entries of the folder dir (listed as prefix + name) whose
// names match the one-element pattern, sorted by name.
void expand(const std::string& dir, const std::string& prefix, std::string_view pattern,
            std::vector<std::string>& out) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(fsPath(dir.empty() ? "." : dir), ec), end;
  // An unreadable or missing folder adds nothing; an error midway keeps the names read so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = pathText(it->path().filename());
    if (match(pattern, name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) out.push_back(prefix + name);
}

} // namespace

bool hasWildcard(std::string_view s) { return s.find_first_of("*?[") != npos; }

bool wellFormed(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    bool hit = false;
    const std::size_t end = set(pattern, i + 1, 0, hit);
    if (end == npos) return false;
    // The loop's ++i then lands just past the "]".
    i = end - 1;
  }
  return true;
}

bool match(std::string_view pattern, std::string_view name) {
  if (!wellFormed(pattern)) return false;
  // Greedy with one step back: on a mismatch, the last "*" takes one more
  // character. Earlier stars never need to, so this stays linear per star.
  std::size_t p = 0, n = 0, starP = npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      if (pattern[p] == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      std::size_t after = n;
      const char32_t c = nextChar(name, after);
      if (pattern[p] == '?') {
        ++p;
        n = after;
        continue;
      }
      if (pattern[p] == '[') {
        bool hit = false;
        const std::size_t end = set(pattern, p + 1, c, hit);
        if (hit) {
          p = end;
          n = after;
          continue;
        }
      } else {
        std::size_t q = p;
        if (nextChar(pattern, q) == c) {
          p = q;
          n = after;
          continue;
        }
      }
    }
    // Also reached when the pattern is used up but name is not. "*ab" on "aab" fails at the second
    // "a", restarts after the star with starN = 1, and matches.
    if (starP == npos) return false;
    p = starP;
    // Steps a whole character, so a retry never starts inside a UTF-8 sequence.
    nextChar(name, starN);
    n = starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> glob(const std::string& base, const std::string& pattern) {
  if (!wellFormed(pattern)) return {};
  // The joining separator, unless base already ends in one.
  std::string sep = base.empty() || separator(base.back()) ? "" : std::string(1, nativeSeparator);
  std::vector<std::string> paths{base};
  for (std::size_t i = 0; i < pattern.size();) {
    std::size_t start = i;
    while (i < pattern.size() && separator(pattern[i])) ++i;
    std::string lead = sep + pattern.substr(start, i - start);
    // Only the first element needs the joining separator; later ones bring their own from the
    // pattern.
    sep.clear();
    start = i;
    while (i < pattern.size() && !separator(pattern[i])) ++i;
    const std::string element = pattern.substr(start, i - start);
    std::vector<std::string> next;
    for (const std::string& p : paths) {
      if (!hasWildcard(element)) next.push_back(p + lead + element);
      else expand(p, p + lead, element, next);
    }
    paths = std::move(next);
  }
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::error_code ec;
    // Plain elements were never checked, so missing paths drop out here. symlink_status does not
    // follow links, so a dangling one is still listed.
    if (std::filesystem::exists(std::filesystem::symlink_status(fsPath(p), ec))) out.push_back(p);
  }
  return out;
}

} // namespace kestro

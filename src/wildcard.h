// File-name wildcards, written by hand: Windows has no fnmatch, and the rules
// are exact. "*" matches any run of characters, "?" one character, "[...]" one
// character of a set or range ("[a-z]"), negated by a leading "^" (a leading
// "!" is a member); a "]" right after the opening (or the "^") is a member,
// and so is a "-" at either end. A malformed pattern, such as an unclosed "[", matches nothing.
// Characters are UTF-8 sequences (a stray byte counts as one character). A
// backslash is an ordinary character on every system, never an escape, so a
// pattern means the same everywhere; glob treats it as a separator on Windows.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kestro {

// The character of s at i, advancing i past it: a well-formed UTF-8 sequence,
// else one byte, given a value above every code point so it only equals itself.
char32_t nextChar(std::string_view s, std::size_t& i);

// Whether name matches pattern as a whole. "*" and "?" do not stop at a
// separator: callers match one path element at a time.
bool match(std::string_view pattern, std::string_view name);
// Whether pattern is well formed (every "[" closed).
bool wellFormed(std::string_view pattern);
// Whether s holds any of "*", "?" and "[".
bool hasWildcard(std::string_view s);

// The paths below the folder base that match pattern, element by element,
// files and folders alike, case-sensitive, sorted by name (bytes) within each
// folder. base is taken as written, never as a pattern, so a folder named
// "Games [old]" still works; elements without wildcards are kept as written.
// A pattern without wildcards yields base joined with it if that exists (base
// itself for an empty pattern); a malformed one yields nothing.
std::vector<std::string> glob(const std::string& base, const std::string& pattern);

} // namespace kestro

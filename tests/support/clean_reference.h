// The reference that Clean must equal: Clean written directly with its
// patterns and RE2's global replacement, bytes read as Latin-1. Shared by the
// tests and the fuzz target.
#pragma once
#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace kestro::term {

// Works in passes over the text: cursor-right moves become spaces, line-start and restore
// sequences become line breaks, other escapes vanish, then CRLF becomes LF. The escapes pass must
// follow the first two, since its pattern also matches their ESC bytes.
inline std::string cleanWithRE2(std::string_view s) {
  static const RE2::Options latin1 = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }();
  static const RE2 cursorRight(R"(\x1b\[(\d*)C)", latin1);
  static const RE2 toLineStart(R"(\x1b\[\d+;1H|\x1b8|\x1b\[u|\x1b\[\?(?:47|1047|1049)l)", latin1);
  // The bare ESC stands last, so it applies only where no longer form matches; an unterminated ESC
  // ] string loses just its ESC.
  static const RE2 escapes(R"(\x1b\[[0-9;?]*[A-Za-z]|\x1b[\]P_^X][^\x07]*?(?:\x07|\x1b\\)|\x1b[()*+][!-~])"
                           R"(|\x1b[=>7cDEM]|\x1b)",
                           latin1);
  static const RE2 crlf(R"(\r\n)", latin1);

  std::string out;
  const re2::StringPiece in(s.data(), s.size());
  re2::StringPiece m[2];
  std::size_t pos = 0;
  while (cursorRight.Match(in, pos, in.size(), RE2::UNANCHORED, m, 2)) {
    const auto at = static_cast<std::size_t>(m[0].data() - in.data());
    out.append(s.substr(pos, at - pos));
    std::size_t count = 1;
    if (!m[1].empty()) {
      const std::string digits(m[1].data(), m[1].size());
      const auto nonZero = digits.find_first_not_of('0');
      // Counting digits past the leading zeros keeps stoul from overflowing: 0012 gives 12, 000
      // gives 0, 300 and 99999 give 250.
      count = nonZero == std::string::npos ? 0
              : digits.size() - nonZero > 3 ? 250
                                             : std::min<std::size_t>(250, std::stoul(digits));
    }
    out.append(count, ' ');
    pos = at + m[0].size();
  }
  out.append(s.substr(pos));
  RE2::GlobalReplace(&out, toLineStart, "\n");
  RE2::GlobalReplace(&out, escapes, "");
  // Runs last because dropping an escape can join a pair, as in CR, ESC[K, LF.
  RE2::GlobalReplace(&out, crlf, "\n");
  return out;
}

} // namespace kestro::term

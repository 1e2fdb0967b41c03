// What a build says and how it ends: out turns output into lines and progress
// and copies it into the build log, finish works out why a build failed and
// closes the log, and the end step, back on the frame loop, shows the done or
// the fail screen.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <cstdint>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <re2/re2.h>

#include "app.h"
#include "cache.h"
#include "build.h"
#include "log.h"
#include "text.h"
#include "upper.h"

namespace kestro {

namespace {

// Lines kept for the screens.
constexpr std::size_t maxLines = 5000;
// Characters an entry of lines keeps of its line (the build log keeps all).
constexpr std::size_t maxLineChars = 16384;
// Characters of the first error line in a reason.
constexpr std::size_t maxErrorChars = 200;

// The decimal number s, or the largest 64-bit integer when it does not fit.
std::int64_t number(std::string_view s) {
  std::int64_t v = 0;
  for (char c : s) {
    if (v > (INT64_MAX - (c - '0')) / 10) return INT64_MAX;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The length of the valid UTF-8 sequence at the start of s, or 0 when the
// first byte starts none.
std::size_t sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xc0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xe0 && b(1) < 0xa0) return 0;   // overlong
    if (c == 0xed && b(1) >= 0xa0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xf0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xf4 && b(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// 0x80 in each byte of w that is zero, 0 in the others.
constexpr std::uint64_t zeros(std::uint64_t w) {
  constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
  return ~(((w & low7) + low7) | w | low7);
}

// Where the run of ASCII without a tab, a carriage return or a line feed that
// starts at i ends: the bytes out must look at one by one. Many bytes at a
// time: setup output is mostly such runs.
std::size_t plainRun(std::string_view s, std::size_t i) {
  // Sixteen bytes at a time where the processor has SSE2 (every x86-64 does).
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    int stop = _mm_movemask_epi8(_mm_or_si128(v, hit));
    if (stop != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(stop)));
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);  // little-endian: the first byte is the lowest
    std::uint64_t stop =
        (w & highs) | zeros(w ^ (ones * '\t')) | zeros(w ^ (ones * '\r')) | zeros(w ^ (ones * '\n'));
    if (stop != 0) return i + static_cast<std::size_t>(std::countr_zero(stop) / 8);
  }
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || c == '\t' || c == '\r' || c == '\n') break;
  }
  return i;
}

// s with its first character in upper case.
std::string upperFirst(const std::string& s) {
  if (s.empty()) return s;
  std::size_t n = sequence(s);
  if (n == 0) return s;
  char32_t c = static_cast<unsigned char>(s[0]) & (n == 1 ? 0x7f : 0x7f >> n);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
  char32_t u = upperCase(c);
  if (u == c) return s;
  std::string head;
  if (u < 0x80) {
    head += static_cast<char>(u);
  } else if (u < 0x800) {
    head += static_cast<char>(0xc0 | (u >> 6));
    head += static_cast<char>(0x80 | (u & 0x3f));
  } else if (u < 0x10000) {
    head += static_cast<char>(0xe0 | (u >> 12));
    head += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
    head += static_cast<char>(0x80 | (u & 0x3f));
  } else {
    head += static_cast<char>(0xf0 | (u >> 18));
    head += static_cast<char>(0x80 | ((u >> 12) & 0x3f));
    head += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
    head += static_cast<char>(0x80 | (u & 0x3f));
  }
  return head + s.substr(n);
}

// The characters (code points) of the valid UTF-8 text s.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

// Whether a trimmed output line reads like a build tool's error: a
// compiler's "file:line: error:", "fatal error:" or "error C2065:", a linker
// or driver's "ld: error:", Ninja's "FAILED:", git's "fatal:", CMake's "CMake
// Error", Meson's upper-case "ERROR:", the shell's "name: not found" or
// "command not found", or a line that starts "error:" or "Error:". A warning,
// a count of errors or a path that holds "error" is none.
bool readsAsError(std::string_view line) {
  static const RE2 errorRe(
      R"(:\d+(?::\d+)?:\s*(?:fatal )?error:)"
      R"(|\b(?:fatal )?error [A-Z]+\d+\s*:)"
      R"(|(?:^|:\s)fatal error\b)"
      R"(|^FAILED: |^fatal: |^CMake Error\b)"
      R"(|^(?:error|Error)(?:\[\w+\])?:)"
      R"(|^[\w.+-]+: (?:fatal )?error:)"
      R"(|(?:^|:\s)ERROR:)"
      R"(|:\s(?:command )?not found$)");
  // Most lines hold none of the words: they are passed over without the pattern.
  if (line.find("rror") == std::string_view::npos && line.find("FAILED") == std::string_view::npos &&
      line.find("fatal") == std::string_view::npos && line.find("ERROR") == std::string_view::npos &&
      !line.ends_with("not found"))
    return false;
  return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), errorRe);
}

// Whether a trimmed line is the last of a Python traceback: the exception's
// name, ending in "Error" or "Exception", then a colon and its message (or
// nothing).
bool endsTraceback(std::string_view line) {
  static const RE2 exceptionRe(R"(^[A-Za-z_][\w.]*(?:Error|Exception)(?::|$))");
  return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), exceptionRe);
}

// t shortened to maxErrorChars characters, an ellipsis standing for the rest.
std::string shortened(std::string t) {
  if (characters(t) <= maxErrorChars) return t;
  // Cut before the character that would be one too many with the ellipsis.
  std::size_t i = 0;
  for (std::size_t kept = 0; i < t.size(); ++i) {
    if ((static_cast<unsigned char>(t[i]) & 0xc0) == 0x80) continue;
    if (kept++ == maxErrorChars - 1) break;
  }
  t.resize(i);
  return t + "\u2026";
}

// The oldest line of lines that reads like an error, trimmed and shortened to
// maxErrorChars characters; empty when there is none. Ninja's "FAILED:" names
// only the command, and the compiler's own error follows it: such a line is
// named only when no other error line comes. A Python traceback is named by
// its last line, the exception; the frames and source lines above it are
// not output of their own. The build's own "> " line, the setup's command
// line, is not the setup's output.
std::string firstError(const std::deque<std::string>& lines) {
  constexpr std::string_view header = "Traceback (most recent call last):";
  std::string failed;
  bool traceback = false;
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    const std::string& l = *it;
    if (l.starts_with("> ")) continue;
    std::string t = trim(l);
    if (t == header) {
      traceback = true;
      continue;
    }
    if (traceback) {
      // The frames are indented; the first line that is not ends it.
      if (t.empty() || l.front() == ' ') continue;
      traceback = false;
      if (endsTraceback(t)) {
        // A chained exception goes on with another traceback: its last line is the error.
        auto next = std::find_if(it + 1, lines.end(), [](const std::string& n) { return !trim(n).empty(); });
        if (next != lines.end() && (next->starts_with("During handling of the above exception") ||
                                    next->starts_with("The above exception was the direct cause")))
          continue;
        return shortened(std::move(t));
      }
    }
    if (!readsAsError(t)) continue;
    if (t.starts_with("FAILED: ")) {
      if (failed.empty()) failed = std::move(t);
      continue;
    }
    return shortened(std::move(t));
  }
  return shortened(std::move(failed));
}

// The number s, digits with an optional fraction, when it is 0 to 100; else -1.
double percentage(std::string_view s) {
  std::size_t i = 0;
  double v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  if (i == 0) return -1;
  if (i < s.size()) {
    if (s[i++] != '.' || i == s.size()) return -1;
    for (double unit = 0.1; i < s.size(); ++i, unit /= 10) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v += (s[i] - '0') * unit;
    }
  }
  return v <= 100 ? v : -1;
}

} // namespace

std::string duration(std::chrono::steady_clock::duration d) {
  auto s = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  std::string t;
  if (s >= 3600) t += std::to_string(s / 3600) + "h";
  if (s >= 60) t += std::to_string(s / 60 % 60) + "m";
  return t + std::to_string(s % 60) + "s";
}

void App::progress(std::string_view line) {
  // By hand, as the pattern ^\[(\d+)/(\d+)\]\s*(.+)$ matches the trimmed line:
  // a regex engine costs more than the rest of out on output with many
  // progress lines.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t b = 0, e = line.size();
  while (b < e && space(line[b])) ++b;
  if (b == e || line[b] != '[') return;
  while (space(line[e - 1])) --e;
  auto digits = [&](std::size_t& i) {
    const std::size_t from = i;
    while (i < e && digit(line[i])) ++i;
    return line.substr(from, i - from);
  };
  std::size_t i = b + 1;
  const std::string_view n = digits(i);
  if (n.empty() || i == e || line[i++] != '/') return;
  const std::string_view m = digits(i);
  if (m.empty() || i == e || line[i++] != ']') return;
  // \s is tab, line feed, form feed, carriage return and space (no vertical tab).
  while (i < e && line[i] != '\v' && space(line[i])) ++i;
  if (i == e) return;
  step = number(n);
  steps = number(m);
  stepText.assign(line.substr(i, e - i));
  percent = -1;
}

void App::status(std::string_view line, bool redrawnLine) {
  std::size_t b = 0;
  while (b < line.size() && line[b] == ' ') ++b;
  if (b < line.size() && line[b] == '[') {
    std::size_t i = b + 1;
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t at = i;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    if (at > i && line.substr(at).starts_with("%]")) {
      if (double p = percentage(line.substr(i, at - i)); p >= 0) percent = p;
      return;
    }
  }
  if (!redrawnLine) return;
  for (std::size_t at = line.find('%'); at != std::string_view::npos; at = line.find('%', at + 1)) {
    std::size_t from = at;
    while (from > 0 && ((line[from - 1] >= '0' && line[from - 1] <= '9') || line[from - 1] == '.')) --from;
    // Part of a word, a version or a larger number: no percentage.
    if (from > 0 && std::isalpha(static_cast<unsigned char>(line[from - 1]))) continue;
    if (double p = percentage(line.substr(from, at - from)); p >= 0) {
      percent = p;
      return;
    }
  }
}

double App::fraction() const {
  const double p = part >= 0 ? part : percent < 0 ? 0 : percent / 100;
  if (steps <= 0) return p;
  return (static_cast<double>(step) - 1 + p) / static_cast<double>(steps);
}

void App::out(std::string_view s, std::FILE* log) {
  if (log != nullptr) {
    // The log gets line feeds for carriage returns, a block at a time.
    char buf[4096];
    for (std::size_t i = 0; i < s.size(); i += sizeof buf) {
      const std::size_t k = std::min(sizeof buf, s.size() - i);
      for (std::size_t j = 0; j < k; ++j) buf[j] = s[i + j] == '\r' ? '\n' : s[i + j];
      (void)std::fwrite(buf, 1, k, log);
    }
  }
  std::lock_guard lk(mu);
  std::string* cur = &lines.back();
  // Characters the current line may still take, counted only once the line
  // may be near the cap: until then its bytes bound its characters.
  constexpr std::size_t uncounted = SIZE_MAX;
  std::size_t room = uncounted;
  // Appends bytes that hold chars characters, as far as the cap allows; only
  // text of one byte per character is ever taken in part.
  auto add = [&](const char* p, std::size_t bytes, std::size_t chars) {
    if (room == uncounted) {
      if (cur->size() + bytes <= maxLineChars) {
        cur->append(p, bytes);
        return;
      }
      room = maxLineChars - std::min(maxLineChars, characters(*cur));
    }
    const std::size_t take = std::min(chars, room);
    cur->append(p, take == chars ? bytes : take);
    room -= take;
  };
  std::size_t i = 0;
  // One scan: plain runs are appended whole, the other bytes one by one.
  while (true) {
    const std::size_t run = plainRun(s, i);
    add(s.data() + i, run - i, run - i);
    i = run;
    if (i == s.size()) break;
    const char c = s[i];
    if (c == '\n') {
      progress(*cur);
      status(*cur, redrawn);
      redrawn = false;
      if (lines.size() < maxLines) {
        lines.emplace_back();
      } else {
        // The oldest line's storage becomes the new line: a long setup costs
        // no allocation per line.
        std::string reuse = std::move(lines.front());
        lines.pop_front();
        reuse.clear();
        lines.push_back(std::move(reuse));
      }
      cur = &lines.back();
      room = uncounted;
      ++i;
    } else if (c == '\t') {
      add("    ", 4, 4);
      ++i;
    } else if (c == '\r') {
      // Build tools redraw their "[n/m]" status in place: what the line held
      // is progress as much as a completed line would be.
      progress(*cur);
      status(*cur, true);
      redrawn = true;
      cur->clear();
      room = uncounted;
      ++i;
    } else if (std::size_t len = sequence(s.substr(i)); len > 0) {
      // Each byte that starts no valid UTF-8 sequence is U+FFFD.
      add(s.data() + i, len, 1);
      i += len;
    } else {
      add("\xEF\xBF\xBD", 3, 1);
      ++i;
    }
  }
  // Lines were dropped as new ones came; this bounds a list set from outside too.
  while (lines.size() > maxLines) lines.pop_front();
}

void App::setReason(std::string s) {
  std::lock_guard lk(mu);
  reason = std::move(s);
}

void App::finish(std::int64_t code, std::FILE* log, const std::string& more) {
  std::lock_guard lk(mu);
  pid = 0;
  // A build left by Cancel, or ended because the window closed, was stopped.
  std::int64_t c = scr == scrWork && !stopping ? code : -2;
  handOver([this, c] { ended(c); });
  if (reason.empty()) {
    constexpr std::string_view mark = "Setup stopped:";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (std::size_t at = it->find(mark); at != std::string::npos) {
        reason = trim(std::string_view(*it).substr(at + mark.size()));
        break;
      }
    }
  }
  if (reason.empty() && c != 0) {
    reason = "The setup ended with exit code " + std::to_string(c) + ".";
    if (std::string e = firstError(lines); !e.empty()) reason += " First error: " + e;
  }
  // A success that left nothing to play is a failure that says so; the end
  // step finds the same launchers, or none.
  if (reason.empty() && c == 0 && builtLaunchers().empty())
    reason = "The setup ended without making a launcher: nothing in the build folder matches " + m.Play + ".";
  reason = upperFirst(reason);
  if (c != 0 && c != -2) reason += more;
  if (log != nullptr) {
    std::string end = "\n== exit code " + std::to_string(c) + " after " +
                      duration(std::chrono::steady_clock::now() - start) + "\n";
    (void)std::fwrite(end.data(), 1, end.size(), log);
    note("setup exit %" PRId64 ": %s (its output: %s)", c, reason.c_str(), logPath.c_str());
    std::fclose(log);
  } else {
    note("setup exit %" PRId64 ": %s", c, reason.c_str());
  }
}

void App::ended(std::int64_t c) {
  findLaunchers();
  if (c == 0 && !launchers.empty()) {
    // Built: the archives kept for a try again have served.
    const std::string kept = keptDir();
    for (const source& s : buildSources()) forgetKept(kept, s.Repo, s.Ref);
    st.Built = commit;
    save();
    scr = scrDone;
  } else if (c != -2) {
    scr = scrFail;
  }
}

} // namespace kestro

#include "jsonpos.h"

#include <nlohmann/json.hpp>

namespace kestro {

namespace {

// Decoding reads at most a list of records of lists: anything deeper is only
// passed over, so no input can make this recursion deep.
constexpr int deepest = 8;

struct scanner {
  std::string_view s;
  std::size_t i = 0;
  std::map<std::string, spot> out{};

  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }

  // Past the string at i (its opening quote).
  void passString() {
    for (++i; i < s.size() && s[i] != '"'; ++i)
      if (s[i] == '\\') ++i;
    ++i;
  }

  // The string at i, unescaped as the decoder reads it, and i past it.
  std::string string() {
    const std::size_t from = i;
    passString();
    const auto v = nlohmann::json::parse(s.substr(from, i - from), nullptr, false);
    return v.is_string() ? v.get<std::string>() : std::string();
  }

  // Passes over the value at i without recording anything inside it.
  void skip() {
    int depth = 0;
    do {
      space();
      if (i >= s.size()) return;
      const char c = s[i];
      if (c == '"') {
        passString();
      } else if (c == '{' || c == '[') {
        ++depth;
        ++i;
      } else if (c == '}' || c == ']') {
        --depth;
        ++i;
      } else {
        ++i;
      }
    } while (depth > 0);
  }

  // Past a literal or a number.
  void scalar() {
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
           s[i] != '\n' && s[i] != '\r')
      ++i;
  }

  void value(const std::string& path, std::size_t key, int depth) {
    space();
    out[path] = spot{key, i};
    if (i >= s.size()) return;
    if (depth >= deepest && (s[i] == '{' || s[i] == '[')) return skip();
    if (s[i] == '"') {
      passString();
    } else if (s[i] == '{') {
      ++i;
      space();
      while (i < s.size() && s[i] != '}') {
        const std::size_t at = i;
        const std::string k = string();
        space();
        ++i;  // the colon
        value(memberPath(path, k), at, depth + 1);
        space();
        if (i < s.size() && s[i] == ',') ++i;
        space();
      }
      ++i;
    } else if (s[i] == '[') {
      ++i;
      space();
      for (std::size_t n = 0; i < s.size() && s[i] != ']'; ++n) {
        value(elementPath(path, n), std::string_view::npos, depth + 1);
        space();
        if (i < s.size() && s[i] == ',') ++i;
        space();
      }
      ++i;
    } else {
      scalar();
    }
  }
};

} // namespace

std::string memberPath(std::string_view at, std::string_view key) {
  std::string p(at);
  if (!p.empty()) p += '.';
  p += key;
  return p;
}

std::string elementPath(std::string_view at, std::size_t i) {
  return std::string(at) + "[" + std::to_string(i) + "]";
}

std::map<std::string, spot> spots(std::string_view text) {
  scanner sc{text};
  // A byte order mark before the value is not part of it.
  if (text.starts_with("\xef\xbb\xbf")) sc.i = 3;
  sc.value("", std::string_view::npos, 0);
  return std::move(sc.out);
}

lineColumn locate(std::string_view text, std::size_t offset) {
  lineColumn at;
  for (std::size_t k = 0; k < offset && k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((c & 0xc0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

} // namespace kestro

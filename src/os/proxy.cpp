/*
 * Reads proxy settings in the Windows list form: one function picks the proxy for a scheme, the
 * other rewrites the bypass list as comma-separated hosts, suffixes and address ranges. Both use
 * the same splitter, so neither sees an empty entry.
 */
#include "os/proxy.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kestro {

namespace {

// The entries of a Windows list: separated by ";", "," or white space.
std::vector<std::string> entries(std::string_view list) {
  std::vector<std::string> out;
  std::string cur;
  for (const char c : list) {
    if (c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is emptied before reuse.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "a.*", "a.b.*" or "a.b.c.*" (numbers) as the range "a.0.0.0/8" and so on;
// empty for anything else.
std::string ipv4Range(const std::string& e) {
  if (!e.ends_with(".*")) return {};
  const std::string head = e.substr(0, e.size() - 2);
  int parts = 1;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '.') {
      if (i == 0 || head[i - 1] == '.') return {};
      ++parts;
    } else if (!std::isdigit(static_cast<unsigned char>(head[i]))) {
      return {};
    }
  }
  if (head.empty() || head.back() == '.' || parts > 3) return {};
  std::string r = head;
  for (int i = parts; i < 4; ++i) r += ".0";
  return r + "/" + std::to_string(parts * 8);
}

} // namespace

std::string proxyFor(std::string_view list, std::string_view scheme) {
  for (const std::string& e : entries(list)) {
    const auto eq = e.find('=');
    // An entry without "=" serves any scheme, and the first match in list order wins.
    if (eq == std::string::npos) return e;
    // Only the entry's side is lowercased, so scheme must come in lower case. "http=" with no
    // value is passed over.
    if (lower(e.substr(0, eq)) == scheme && eq + 1 < e.size()) return e.substr(eq + 1);
  }
  return {};
}

std::string noProxyList(std::string_view bypass) {
  std::string out;
  for (std::string e : entries(bypass)) {
    if (auto s = e.find("://"); s != std::string::npos) e.erase(0, s + 3);
    if (e == "<local>") continue;
    if (e != "*") {
      if (std::string range = ipv4Range(e); !range.empty()) {
        e = range;
      } else {
        // "*.example.com" becomes the suffix ".example.com".
        if (e.starts_with("*.")) e.erase(0, 1);
        // A port ends the host, except inside an IPv6 address's brackets.
        if (auto colon = e.rfind(':'); colon != std::string::npos && e.find(']') == std::string::npos &&
                                       e.find(':') == colon)
          e.erase(colon);
        // A wildcard left elsewhere, as in "10.*.1", has no form here, so the entry is dropped.
        if (e.empty() || e.find('*') != std::string::npos) continue;
      }
    }
    out += (out.empty() ? "" : ",") + e;
  }
  return out;
}

} // namespace kestro

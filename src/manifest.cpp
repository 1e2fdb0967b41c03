#include "manifest.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "jsonpos.h"

namespace kestro {

namespace {

using json = nlohmann::json;

// Where a value sits ("game.files[1]"), and the notes of a check when one is taken.
struct place {
  std::string path;
  decodeNotes* notes = nullptr;
};

// Each decode reads one JSON value into its field. Null leaves the field as it
// was; at names the value in messages ("game.files[1]").
Status decode(const json& v, const place& at, std::string& out);
template <class T>
Status decode(const json& v, const place& at, std::vector<T>& out);
template <class T>
Status decode(const json& v, const place& at, std::map<std::string, T>& out);
Status decode(const json& v, const place& at, std::optional<std::vector<std::string>>& out);
Status decode(const json& v, const place& at, source& out);
Status decode(const json& v, const place& at, choice& out);
Status decode(const json& v, const place& at, gameRecord& out);
Status decode(const json& v, const place& at, manifest& out);
Status decode(const json& v, const place& at, entry& out);
Status decode(const json& v, const place& at, state& out);

place member(const place& at, std::string_view key) { return {memberPath(at.path, key), at.notes}; }
place element(const place& at, std::size_t i) { return {elementPath(at.path, i), at.notes}; }

Status expected(const place& at, const char* what, const json& got) {
  if (at.notes) at.notes->wrongTypes.push_back({at.path, what, got.type_name()});
  return std::unexpected(Error::make((at.path.empty() ? std::string() : at.path + ": ") + "expected " + what));
}

// The keys of one JSON object read into fields in turn. A key that fails to
// decode leaves its field alone and does not stop the others: a state file
// with one bad key keeps every good one. The first error is kept; keys not
// asked for are ignored (a check notes them).
struct fields {
  const json& obj;
  const place& at;
  Status st{};
  std::vector<std::string> asked{};

  template <class T>
  fields& operator()(const char* key, T& out) {
    asked.emplace_back(key);
    if (auto it = obj.find(key); it != obj.end()) {
      Status one = decode(*it, member(at, key), out);
      if (st && !one) st = one;
    }
    return *this;
  }

  // The first error, after noting the keys no field read.
  Status done() const {
    if (at.notes)
      for (const auto& item : obj.items())
        if (std::find(asked.begin(), asked.end(), item.key()) == asked.end())
          at.notes->unknownKeys.push_back({memberPath(at.path, item.key()), item.key(), asked});
    return st;
  }
};

Status decode(const json& v, const place& at, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return expected(at, "a string", v);
  out = v.get<std::string>();
  return {};
}

// A list is replaced whole, only when every element decodes; a null element
// stays empty. Every element is read, so a check sees each wrong one.
template <class T>
Status decode(const json& v, const place& at, std::vector<T>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return expected(at, "an array", v);
  std::vector<T> list(v.size());
  Status first{};
  for (std::size_t i = 0; i < v.size(); ++i)
    if (Status st = decode(v[i], element(at, i), list[i]); !st && first) first = st;
  if (first) out = std::move(list);
  return first;
}

template <class T>
Status decode(const json& v, const place& at, std::map<std::string, T>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return expected(at, "an object", v);
  std::map<std::string, T> table;
  Status first{};
  for (const auto& [key, value] : v.items())
    if (Status st = decode(value, member(at, key), table[key]); !st && first) first = st;
  if (first) out = std::move(table);
  return first;
}

Status decode(const json& v, const place& at, std::optional<std::vector<std::string>>& out) {
  if (v.is_null()) return {};
  std::vector<std::string> list;
  if (Status st = decode(v, at, list); !st) return st;
  out = std::move(list);
  return {};
}

// A record's checks before its keys are read: null leaves it, a non-object is an error.
std::optional<Status> notObject(const json& v, const place& at) {
  if (v.is_null()) return Status{};
  if (!v.is_object()) return expected(at, "an object", v);
  return std::nullopt;
}

Status decode(const json& v, const place& at, source& out) {
  if (auto st = notObject(v, at)) return *st;
  return fields{v, at}("repo", out.Repo)("ref", out.Ref)("dir", out.Dir).done();
}

Status decode(const json& v, const place& at, choice& out) {
  if (auto st = notObject(v, at)) return *st;
  return fields{v, at}("id", out.ID)("label", out.Label)("note", out.Note).done();
}

Status decode(const json& v, const place& at, gameRecord& out) {
  if (auto st = notObject(v, at)) return *st;
  return fields{v, at}("name", out.Name)("files", out.Files)("steam", out.Steam)("registry", out.Registry).done();
}

Status decode(const json& v, const place& at, manifest& out) {
  if (auto st = notObject(v, at)) return *st;
  return fields{v, at}("title", out.Title)("repo", out.Repo)("accent", out.Accent)("note", out.Note)(
             "game", out.Game)("sources", out.Sources)("setup", out.Setup)("play", out.Play)("choices", out.Choices)
      .done();
}

Status decode(const json& v, const place& at, entry& out) {
  if (auto st = notObject(v, at)) return *st;
  return fields{v, at}("repo", out.Repo)("title", out.Title)("platform", out.Platform).done();
}

Status decode(const json& v, const place& at, state& out) {
  if (auto st = notObject(v, at)) return *st;
  return fields{v, at}("root", out.Root)("game", out.Game)("built", out.Built)("picked", out.Picked).done();
}

// The JSON value of bytes, or the parser's message; a check notes where the
// parser stopped. The library's exceptions end here.
Result<json> parse(std::string_view bytes, decodeNotes* notes = nullptr) {
  try {
    return json::parse(bytes);
  } catch (const json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string msg = e.what();
    if (auto close = msg.find("] "); msg.starts_with("[json.exception.") && close != std::string::npos)
      msg.erase(0, close + 2);
    if (notes) {
      if (const auto* syntax = dynamic_cast<const json::parse_error*>(&e)) {
        notes->syntaxByte = syntax->byte;
      } else {
        // No syntax error, yet no value either (a number too large, "number
        // overflow parsing '1e999'"): where the text quoted in the message
        // first stands, else the start.
        const std::size_t open = msg.find('\''), close = msg.rfind('\'');
        const std::size_t at = open < close ? bytes.find(msg.substr(open + 1, close - open - 1)) : std::string::npos;
        notes->syntaxByte = at == std::string_view::npos ? 1 : at + 1;
      }
    }
    return std::unexpected(Error::make(msg));
  }
}

// T decoded from bytes over its empty value.
template <class T>
Result<T> load(std::string_view bytes, decodeNotes* notes) {
  auto v = parse(bytes, notes);
  if (!v) return std::unexpected(v.error());
  T out{};
  if (Status st = decode(*v, place{"", notes}, out); !st) return std::unexpected(st.error());
  return out;
}

// The JSON text of s: escaped as JSON requires, with "<", ">" and "&" as
// \u003c, \u003e and \u0026 so the file is safe to embed in HTML; bytes that
// are not UTF-8 become U+FFFD, so the file always reads back.
std::string quote(const std::string& s) {
  const std::string dumped = json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size());
  for (char c : dumped) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

} // namespace

std::string manifest::name() const {
  std::string_view r = Repo;
  while (!r.empty() && r.back() == '/') r.remove_suffix(1);
  if (r.empty()) return ".";
  return std::string(r.substr(r.rfind('/') + 1));
}

std::vector<std::string> manifest::picked(const std::vector<std::string>& ticked) const {
  std::vector<std::string> out;
  for (const choice& c : Choices)
    if (std::find(ticked.begin(), ticked.end(), c.ID) != ticked.end()) out.push_back(c.ID);
  return out;
}

Result<manifest> loadManifest(std::string_view bytes, decodeNotes* notes) { return load<manifest>(bytes, notes); }

Result<std::vector<entry>> decodeCatalog(std::string_view bytes, decodeNotes* notes) {
  return load<std::vector<entry>>(bytes, notes);
}

Status decodeState(std::string_view bytes, state& st) {
  auto v = parse(bytes);
  if (!v) return std::unexpected(v.error());
  return decode(*v, place{}, st);
}

std::string encodeState(const state& st) {
  std::string out = "{\n";
  out += "  \"root\": " + quote(st.Root) + ",\n";
  out += "  \"game\": " + quote(st.Game) + ",\n";
  out += "  \"built\": " + quote(st.Built) + ",\n";
  out += "  \"picked\": ";
  if (!st.Picked) {
    out += "null";
  } else if (st.Picked->empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < st.Picked->size(); ++i)
      out += "    " + quote((*st.Picked)[i]) + (i + 1 < st.Picked->size() ? ",\n" : "\n");
    out += "  ]";
  }
  out += "\n}";
  return out;
}

} // namespace kestro

#include "ui/font.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fribidi.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>
#include <tuple>

#include "os/fallback.h"

namespace kestro {
namespace {

// One FreeType library for the whole program, made on first use and never
// freed: faces handed to Cairo may be released after main returns.
Result<FT_Library> library() {
  static FT_Library lib = nullptr;
  static FT_Error err = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    err = FT_Init_FreeType(&lib);
    // A static Cairo for Windows sets up its locks in its first surface or
    // pattern; its FreeType faces take one of them without that step, and
    // an uninitialised critical section blocks for ever.
    cairo_surface_destroy(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
  });
  if (err != 0) return std::unexpected(Error::make("FreeType: cannot start (error " + std::to_string(err) + ")"));
  return lib;
}

const cairo_user_data_key_t sourceKey{};

void releaseSource(void* p) { delete static_cast<std::shared_ptr<fontSource>*>(p); }

// A font of the system's at px device pixels that has a glyph for c, bold or
// not; null when no installed font has one. Looked up once per character and
// kept for the life of the program, as are the faces: drawn frames refer to them.
fontFace* systemFace(char32_t c, bool bold, double px) {
  static std::mutex mu;
  static std::map<std::pair<char32_t, bool>, std::optional<fontFile>> files;
  static std::map<std::pair<std::string, int>, std::shared_ptr<fontSource>> sources;
  static std::map<std::tuple<std::string, int, double>, std::shared_ptr<fontFace>> faces;
  std::lock_guard lk(mu);
  auto [file, asked] = files.try_emplace({c, bold});
  if (asked) file->second = systemFontFor(c, bold);
  if (!file->second) return nullptr;
  const auto& [path, index, bytes, size] = *file->second;
  auto [src, opened] = sources.try_emplace({path, index});
  if (opened) {
    auto lib = library();
    auto made = std::make_shared<fontSource>();
    // Read from the file as needed: a font of a large script is tens of megabytes.
    if (lib && (bytes ? FT_New_Memory_Face(*lib, bytes, static_cast<FT_Long>(size), index, &made->ft)
                      : FT_New_Face(*lib, path.c_str(), index, &made->ft)) == 0) {
      hb_blob_t* blob = bytes ? hb_blob_create(reinterpret_cast<const char*>(bytes), static_cast<unsigned>(size),
                                               HB_MEMORY_MODE_READONLY, nullptr, nullptr)
                              : hb_blob_create_from_file(path.c_str());
      made->hb = hb_face_create(blob, static_cast<unsigned>(index));
      hb_blob_destroy(blob);
      src->second = std::move(made);
    } else {
      made->ft = nullptr;
    }
  }
  if (!src->second) return nullptr;
  auto [face, sized] = faces.try_emplace({path, index, px});
  if (sized) face->second = makeFace(src->second, px).value_or(nullptr);
  return face->second.get();
}

// Whether c goes with the character before it, whatever font that is in: a
// combining mark, a joiner, a variation selector.
bool joinsPrevious(hb_codepoint_t c) {
  return c == 0x200d || (c >= 0xfe00 && c <= 0xfe0f) || (c >= 0xe0100 && c <= 0xe01ef) ||
         hb_unicode_general_category(hb_unicode_funcs_get_default(), c) == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK;
}

// The characters of s and their byte offsets, as HarfBuzz reads the UTF-8
// (a byte that starts no valid sequence is one replacement character).
struct charsOf {
  hb_buffer_t* buf = hb_buffer_create();
  const hb_glyph_info_t* info = nullptr;
  unsigned n = 0;
  explicit charsOf(const std::string& s) {
    hb_buffer_add_utf8(buf, s.data(), static_cast<int>(s.size()), 0, static_cast<int>(s.size()));
    info = hb_buffer_get_glyph_infos(buf, &n);
  }
  charsOf(const charsOf&) = delete;
  charsOf& operator=(const charsOf&) = delete;
  ~charsOf() { hb_buffer_destroy(buf); }
};

// The embedding level of each byte of s by the Unicode bidirectional
// algorithm, for one line of a left-to-right paragraph; empty when s holds
// nothing right to left, so it is all level 0. Path separators count as
// left-to-right letters: a path is read left to right, from folder to folder,
// though a folder's name is Arabic or Hebrew.
std::vector<FriBidiLevel> bidiLevels(const std::string& s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return {};
  charsOf chars(s);
  const auto n = static_cast<FriBidiStrIndex>(chars.n);
  std::vector<FriBidiChar> cps(chars.n);
  for (unsigned i = 0; i < chars.n; ++i) cps[i] = chars.info[i].codepoint;
  std::vector<FriBidiCharType> types(chars.n);
  fribidi_get_bidi_types(cps.data(), n, types.data());
  if (std::none_of(types.begin(), types.end(), [](FriBidiCharType t) {
        return FRIBIDI_IS_RTL(t) || FRIBIDI_IS_EXPLICIT(t) || FRIBIDI_IS_ISOLATE(t);
      }))
    return {};
  for (unsigned i = 0; i < chars.n; ++i)
    if (cps[i] == '/' || cps[i] == '\\') types[i] = FRIBIDI_TYPE_LTR;
  std::vector<FriBidiBracketType> brackets(chars.n);
  fribidi_get_bracket_types(cps.data(), n, types.data(), brackets.data());
  std::vector<FriBidiLevel> levels(chars.n);
  FriBidiParType dir = FRIBIDI_PAR_LTR;
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir, levels.data())) return {};
  // The line's own rules: white space at its end takes the paragraph's level.
  if (!fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), n, 0, dir, levels.data(), nullptr, nullptr)) return {};
  std::vector<FriBidiLevel> out(s.size(), 0);
  for (unsigned i = 0; i < chars.n; ++i) {
    const unsigned to = i + 1 < chars.n ? chars.info[i + 1].cluster : static_cast<unsigned>(s.size());
    std::fill(out.begin() + chars.info[i].cluster, out.begin() + to, levels[i]);
  }
  return out;
}

// s shaped into out in pieces: each stretch of characters that one font draws
// at one embedding level is shaped on its own (right to left at an odd
// level), in the context of the whole text, and the pieces are placed in
// visual order. f draws what it has glyphs for, system fonts what it lacks.
// levels as bidiLevels gives them: empty for all left to right.
void shapePieces(fontFace& f, const std::string& s, shaped& out, const std::vector<FriBidiLevel>& levels) {
  bool bold = f.src->ft && (f.src->ft->style_flags & FT_STYLE_FLAG_BOLD);
  struct piece {
    unsigned from;
    fontFace* by;
    FriBidiLevel level;
  };
  std::vector<piece> parts;
  {
    charsOf chars(s);
    for (unsigned i = 0; i < chars.n; ++i) {
      hb_codepoint_t c = chars.info[i].codepoint, g = 0;
      const unsigned at = chars.info[i].cluster;
      const FriBidiLevel level = levels.empty() ? 0 : levels[at];
      fontFace* by = &f;
      if (!parts.empty() && joinsPrevious(c)) by = parts.back().by;
      else if (!hb_font_get_nominal_glyph(f.hb, c, &g))
        if (fontFace* sys = systemFace(c, bold, f.px)) by = sys;
      if (parts.empty() || parts.back().by != by || parts.back().level != level) parts.push_back({at, by, level});
    }
  }
  // Visual order: from the highest level down to the lowest odd one, each
  // run of pieces at that level or above is reversed.
  std::vector<std::size_t> order(parts.size());
  std::iota(order.begin(), order.end(), 0);
  int high = 0, lowOdd = 256;
  for (const piece& p : parts) {
    high = std::max<int>(high, p.level);
    if (p.level % 2) lowOdd = std::min<int>(lowOdd, p.level);
  }
  for (int lv = high; lv >= lowOdd; --lv)
    for (std::size_t i = 0; i < order.size();) {
      if (parts[order[i]].level < lv) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < order.size() && parts[order[j]].level >= lv) ++j;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }

  out = shaped{};
  double x = 0;
  for (std::size_t p : order) {
    unsigned from = parts[p].from, to = p + 1 < parts.size() ? parts[p + 1].from : static_cast<unsigned>(s.size());
    fontFace* by = parts[p].by;
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, s.data(), static_cast<int>(s.size()), from, static_cast<int>(to - from));
    hb_buffer_set_direction(buf, parts[p].level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // A system font is told the script, which its shaping may need; the
    // embedded faces shape with none set, as measuring always has.
    if (by != &f) hb_buffer_guess_segment_properties(buf);
    hb_shape(by->hb, buf, nullptr, 0);
    unsigned m = 0;
    const hb_glyph_info_t* gi = hb_buffer_get_glyph_infos(buf, &m);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &m);
    if (by != &f || !out.fonts.empty()) out.fonts.push_back({out.glyphs.size(), by == &f ? nullptr : by->scaled});
    for (unsigned i = 0; i < m; ++i) {
      out.glyphs.push_back({gi[i].codepoint, x + pos[i].x_offset / 64.0, -pos[i].y_offset / 64.0});
      out.clusters.push_back(gi[i].cluster);
      out.advances.push_back(pos[i].x_advance / 64.0);
      x += pos[i].x_advance / 64.0;
    }
    hb_buffer_destroy(buf);
  }
  out.advance = x;
}

} // namespace

fontSource::~fontSource() {
  if (hb) hb_face_destroy(hb);
  if (ft) FT_Done_Face(ft);
}

fontFace::~fontFace() {
  if (hb) hb_font_destroy(hb);
  if (scaled) cairo_scaled_font_destroy(scaled);
}

Result<std::shared_ptr<fontSource>> loadFont(std::string_view bytes) {
  auto lib = library();
  if (!lib) return std::unexpected(lib.error());
  auto src = std::make_shared<fontSource>();
  src->bytes.assign(bytes);
  FT_Error err = FT_New_Memory_Face(*lib, reinterpret_cast<const FT_Byte*>(src->bytes.data()),
                                    static_cast<FT_Long>(src->bytes.size()), 0, &src->ft);
  if (err != 0) {
    src->ft = nullptr;
    return std::unexpected(Error::make("font: not a font FreeType can read (error " + std::to_string(err) + ")"));
  }
  hb_blob_t* blob = hb_blob_create(src->bytes.data(), static_cast<unsigned>(src->bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  src->hb = hb_face_create(blob, 0);
  hb_blob_destroy(blob);
  return src;
}

Result<std::shared_ptr<fontFace>> makeFace(std::shared_ptr<fontSource> src, double px) {
  cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(src->ft, 0);
  // Cairo may keep the face (and so the FT_Face) in its caches after we drop
  // it; the user data keeps the source alive until Cairo lets go.
  auto* hold = new std::shared_ptr<fontSource>(src);
  if (cairo_font_face_set_user_data(cf, &sourceKey, hold, releaseSource) != CAIRO_STATUS_SUCCESS) {
    delete hold;
    cairo_font_face_destroy(cf);
    return std::unexpected(Error::make("font: cairo cannot keep the font"));
  }
  cairo_matrix_t size, ctm;
  cairo_matrix_init_scale(&size, px, px);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* opt = cairo_font_options_create();
  cairo_font_options_set_antialias(opt, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(opt, CAIRO_HINT_STYLE_SLIGHT);
  // Glyph positions come from HarfBuzz; metrics must not be rounded differently.
  cairo_font_options_set_hint_metrics(opt, CAIRO_HINT_METRICS_OFF);
  cairo_scaled_font_t* sf = cairo_scaled_font_create(cf, &size, &ctm, opt);
  cairo_font_options_destroy(opt);
  cairo_font_face_destroy(cf);
  if (cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) {
    Error e = Error::make(std::string("font: ") + cairo_status_to_string(cairo_scaled_font_status(sf)));
    cairo_scaled_font_destroy(sf);
    return std::unexpected(e);
  }
  auto f = std::make_shared<fontFace>();
  f->src = std::move(src);
  f->px = px;
  f->scaled = sf;
  cairo_font_extents_t ext;
  cairo_scaled_font_extents(sf, &ext);
  f->ascent = ext.ascent;
  f->descent = ext.descent;
  f->hb = hb_font_create(f->src->hb);
  int scale = static_cast<int>(px * 64);
  hb_font_set_scale(f->hb, scale, scale);
  return f;
}

const shaped& fontFace::shape(const std::string& s) {
  if (auto it = memo.find(s); it != memo.end()) return it->second;
  if (memo.size() >= 1024) memo.clear();
  shaped& out = memo[s];
  if (s.empty()) return out;
  if (std::vector<FriBidiLevel> levels = bidiLevels(s); !levels.empty()) {
    shapePieces(*this, s, out, levels);
    return out;
  }
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf8(buf, s.data(), static_cast<int>(s.size()), 0, static_cast<int>(s.size()));
  hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
  hb_shape(hb, buf, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  out.glyphs.resize(n);
  out.clusters.resize(n);
  out.advances.resize(n);
  double x = 0;
  for (unsigned i = 0; i < n; ++i) {
    out.glyphs[i] = {info[i].codepoint, x + pos[i].x_offset / 64.0, -pos[i].y_offset / 64.0};
    out.clusters[i] = info[i].cluster;
    out.advances[i] = pos[i].x_advance / 64.0;
    x += out.advances[i];
  }
  out.advance = x;
  // Glyph 0 is the empty box of a character the face lacks.
  bool lacks = std::any_of(info, info + n, [](const hb_glyph_info_t& g) { return g.codepoint == 0; });
  hb_buffer_destroy(buf);
  if (lacks) shapePieces(*this, s, out, {});
  return out;
}

} // namespace kestro

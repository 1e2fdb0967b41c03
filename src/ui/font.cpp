#include "ui/font.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>

namespace kestro {
namespace {

// One FreeType library for the whole program, made on first use and never
// freed: faces handed to Cairo may be released after main returns.
Result<FT_Library> library() {
  static FT_Library lib = nullptr;
  static FT_Error err = 0;
  static std::once_flag once;
  std::call_once(once, [] { err = FT_Init_FreeType(&lib); });
  if (err != 0) return std::unexpected(Error::make("FreeType: cannot start (error " + std::to_string(err) + ")"));
  return lib;
}

const cairo_user_data_key_t sourceKey{};

void releaseSource(void* p) { delete static_cast<std::shared_ptr<fontSource>*>(p); }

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
  hb_buffer_destroy(buf);
  return out;
}

} // namespace kestro

// Fonts: a font source is one embedded font file opened with FreeType and
// HarfBuzz; a font face is a source at one device size, ready for Cairo to
// draw and HarfBuzz to shape. A face keeps its source alive for as long as
// Cairo holds on to it, so faces may outlive the App that made them.
#pragma once
#include <cairo.h>
#include <hb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "os/error.h"

typedef struct FT_FaceRec_* FT_Face;

namespace kestro {

// One font file: its bytes, its FreeType face and its HarfBuzz face.
struct fontSource {
  std::string bytes;  // FreeType reads the face from these; they must outlive it
  FT_Face ft = nullptr;
  hb_face_t* hb = nullptr;

  fontSource() = default;
  fontSource(const fontSource&) = delete;
  fontSource& operator=(const fontSource&) = delete;
  ~fontSource();
};

// One shaped run of text: glyphs placed from the origin along the baseline, in
// device pixels, and the advance of the whole run.
struct shaped {
  std::vector<cairo_glyph_t> glyphs;
  double advance = 0;
  // For each glyph: where its cluster begins in the text (a byte offset) and
  // its own advance, so that parts of the text can be measured without
  // shaping them again.
  std::vector<std::uint32_t> clusters;
  std::vector<double> advances;
  // Where the glyphs come from other fonts than the face's own (the system's
  // fonts, for characters the face lacks): from glyph `first` on, up to the
  // next entry's, they are font's glyphs (null: the face's own). Empty for
  // text the face draws alone.
  struct stretch {
    std::size_t first;
    cairo_scaled_font_t* font;
  };
  std::vector<stretch> fonts;
};

// A source at one device size.
struct fontFace {
  std::shared_ptr<fontSource> src;
  double px = 0;       // size in device pixels
  double ascent = 0;   // device pixels above the baseline
  double descent = 0;  // device pixels below it
  cairo_scaled_font_t* scaled = nullptr;
  hb_font_t* hb = nullptr;

  fontFace() = default;
  fontFace(const fontFace&) = delete;
  fontFace& operator=(const fontFace&) = delete;
  ~fontFace();

  // s (UTF-8), one line of a left-to-right paragraph, shaped with no language
  // or script set. Right-to-left text in it (Arabic, Hebrew) is reordered by
  // the Unicode bidirectional algorithm, so the glyphs stand in visual order;
  // path separators keep a path's folders in order. Characters the face has
  // no glyph for are shaped with a system font that has one, with their
  // script. The reference holds until the next call.
  const shaped& shape(const std::string& s);

  // Shaping is most of a frame's cost and screens repeat the same texts every
  // frame, so runs are remembered; the memo is dropped when it grows large.
  std::unordered_map<std::string, shaped> memo;
};

// Opens a font file from its bytes (copied).
[[nodiscard]] Result<std::shared_ptr<fontSource>> loadFont(std::string_view bytes);

// src at px device pixels.
[[nodiscard]] Result<std::shared_ptr<fontFace>> makeFace(std::shared_ptr<fontSource> src, double px);

} // namespace kestro

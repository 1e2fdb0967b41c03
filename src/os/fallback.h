// The system's fonts, for characters the embedded fonts lack (Chinese,
// Japanese, Korean, Thai, Arabic, ...): which installed font file draws a
// character. Fontconfig answers on Linux; on Windows, the fonts Windows
// itself falls back to, from its fonts folder.
#pragma once
#include <optional>
#include <string>

namespace kestro {

// A font in a file: its path and its index in a collection (.ttc).
struct fontFile {
  std::string path;
  int index = 0;
};

// An installed font that has a glyph for c, bold when asked and one is
// there; nothing when no font has it.
std::optional<fontFile> systemFontFor(char32_t c, bool bold);

} // namespace kestro

// The system's fonts, for characters the embedded fonts lack (Chinese,
// Japanese, Korean, Thai, Arabic, ...): which installed font file draws a
// character. Fontconfig answers on Linux; on Windows, the fonts Windows
// itself falls back to, from its fonts folder and the user's own.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace kestro {

// A font in a file: its path and its index in a collection (.ttc). On
// Windows also the file's bytes, mapped for reading for the program's life:
// FreeType opens a file by its ANSI name, which can't name every font file
// (a per-user one below a profile named in another script). Null elsewhere,
// where the path is opened.
struct fontFile {
  std::string path;
  int index = 0;
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
};

// An installed font that has a glyph for c, bold when asked and one is
// there; nothing when no font has it.
std::optional<fontFile> systemFontFor(char32_t c, bool bold);

} // namespace kestro

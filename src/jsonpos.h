// Where each value of a JSON text stands, by the path that decoding errors
// name it with ("choices[1].label"), so a message can point into the file.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace kestro {

// The path of the member key of the object at at ("game" + "files" gives
// "game.files"; at the top, the key alone).
std::string memberPath(std::string_view at, std::string_view key);
// The path of element i of the list at at ("choices" and 1 give "choices[1]").
std::string elementPath(std::string_view at, std::size_t i);

// Byte offsets of one value in the text: where its key starts (npos for the
// top value and list elements) and where the value itself starts.
struct spot {
  std::size_t key = std::string_view::npos;
  std::size_t value = 0;
};

// The spot of every value of text, which must be valid JSON, by path; the top
// value's path is "". A key written twice keeps its last spot, as decoding
// keeps its last value. Values nested deeper than decoding ever looks are
// passed over.
std::map<std::string, spot> spots(std::string_view text);

// The line and column (both from 1, the column in characters) of a byte
// offset of text.
struct lineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};
lineColumn locate(std::string_view text, std::size_t offset);

} // namespace kestro

// Drawing helpers that need no App: colour arithmetic and the text chopping
// that measuring builds on. The primitives that draw are members of App.
#pragma once
#include <cairo.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "color.h"

namespace kestro {

struct App;

// c with d added to each of R, G and B, clamped to 0..255; alpha 255.
color lighten(color c, int d);

// The colour for text on fill: white where white reaches 4.5:1 against it,
// else the background's dark colour where that does, else black (on the few
// middle fills where neither does, black still reaches 4.5:1).
color labelOn(color fill);

// The click rectangle of a box: each corner truncated toward zero, minimum first.
std::array<std::int64_t, 4> area(double x, double y, double w, double h);

// Adds to cr's path the outline of a rectangle (logical units) with corners
// rounded by d, in device pixels at k: one closed outline.
void roundPath(cairo_t* cr, double x, double y, double w, double h, double d, double k);

// Whether the cursor, in whole logical units, lies in r (max exclusive).
bool under(const App& a, const std::array<std::int64_t, 4>& r);

// s (UTF-8) split into its code points, each kept as its UTF-8 bytes. A byte
// that starts no valid sequence counts as one code point of its own.
std::vector<std::string_view> codePoints(std::string_view s);

// The words of one line: the runs between Unicode white space.
std::vector<std::string_view> words(std::string_view s);

} // namespace kestro

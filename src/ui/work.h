// What the work and done screens need beyond App: the clock line and the
// label of a Play button.
#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace kestro {

// "Play " and the launcher's file name without its extension, a trailing
// "(kestro)" and surrounding white space.
std::string playLabel(const std::string& p);

// The work screen's clock line after el: with took, how long the last
// successful build took, what is likely left ("4m5s so far. About 9 minutes
// left (the last build took 14 minutes).") or that this one takes longer;
// without, that the first build is long.
std::string clockLine(std::chrono::seconds el, std::optional<std::chrono::seconds> took);

} // namespace kestro

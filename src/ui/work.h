// What the done screen needs beyond App: the label of a Play button.
#pragma once
#include <string>

namespace kestro {

// "Play " and the launcher's file name without its extension, a trailing
// "(kestro)" and surrounding white space.
std::string playLabel(const std::string& p);

} // namespace kestro

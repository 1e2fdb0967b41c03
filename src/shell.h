// Shell actions: handing a folder, file or web page to the system.
#pragma once
#include <string>

namespace kestro {

// Opens path (a folder, file or web page) with the system's handler, in the background.
void open(const std::string& path);

} // namespace kestro

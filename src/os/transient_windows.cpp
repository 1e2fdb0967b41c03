// Windows does not let a file be removed while a process has it open, and
// removes nothing for a process that ended: the caller's own removal is all.
#include "os/transient.h"

namespace kestro {

Result<int> hold(const std::string&) { return 0; }
void letGo(int) {}
void removeHeld() {}
void sweep(const std::string&, std::string_view, std::size_t, std::string_view) {}

} // namespace kestro

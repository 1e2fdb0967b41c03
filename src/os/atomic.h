// Whole-file writes that never leave a half-written file: the bytes go to a new
// temporary file beside the target, which is then renamed over it.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "os/error.h"

namespace kestro {

// Writes bytes to path with the permissions perm; on any failure the old file
// stays as it was and no temporary file is left.
[[nodiscard]] Status writeAtomic(const std::string& path, std::string_view bytes, std::filesystem::perms perm);

} // namespace kestro

// Files compiled into the program: the manifest, the catalog, the three fonts
// and the window's icon. Which files a build carries is chosen by the
// KESTRO_MANIFEST and KESTRO_CATALOG settings; the code only asks by name.
#pragma once
#include <optional>
#include <string_view>

#include "manifest.h"
#include "os/error.h"

namespace kestro {

// The bytes embedded under name ("game/launcher.json", "catalog.json",
// "fonts/regular", "fonts/bold", "fonts/mono", "icon.png"), or nothing. Defined in the
// generated file of each build.
std::optional<std::string_view> embeddedFile(std::string_view name);

// Like embeddedFile, with the error a missing name gives.
[[nodiscard]] Result<std::string_view> readEmbedded(std::string_view name);

// Decodes the embedded catalog.
[[nodiscard]] Result<std::vector<entry>> loadCatalog();

} // namespace kestro

// The all-games picker's stateless parts: the platform tabs, the two requests
// of a pick and whether a kestro has been built here. The screen and the pick
// itself are App's (picker.cpp, ui/picker.cpp).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"
#include "manifest.h"
#include "settings.h"

namespace kestro {

// The catalog's platform names, most entries first; equal counts keep the
// order of their first entry.
std::vector<std::string> platforms(const std::vector<entry>& games);

// The body of a 200 reply to a GET of url, with 20 seconds for the whole
// exchange; any other status is the error "url: 404 Not Found".
[[nodiscard]] Result<std::string> get(const std::string& url);

// A kestro's newest release and the manifest it carries.
struct released {
  std::string tag;
  manifest m;
};

// Looks up repo's five most recent releases on api, takes the first that is
// not a draft, and reads its "launcher/launcher.json" from raw.
[[nodiscard]] Result<released> release(const std::string& repo, std::string_view api = apiHost,
                                       std::string_view raw = rawHost);

// Whether the state file of repo's kestro records a successful build.
bool built(const std::string& repo);

} // namespace kestro

// The check for a newer release of this installer: the first five entries of
// the kestro repository's release list, of which the first published one is
// announced when its tag is not this installer's version. Every failure is
// silent and leaves nothing to announce.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "settings.h"

namespace kestro {

struct App;

// The tag and page address of the release to announce; both empty for none.
using announce = std::pair<std::string, std::string>;

// Asks host for repo's release list, with 5 seconds for the whole exchange,
// and applies newer to it.
announce latest(const std::string& repo, std::string_view version, std::string_view host = apiHost);

// The first published (non-draft) release of a release-list body, unless its
// tag equals version byte for byte. A body that is not a JSON array lists nothing.
announce newer(std::string_view list, std::string_view version);

// Starts the update task when this run wants one (version begins with "v", no
// screenshot mode, not the all-games launcher) and says whether it did. The
// task runs latest on its own thread and stores the result in newTag and
// newURL, under mu, in one locked section.
bool startUpdateCheck(App& app, std::string_view version = kestro::version, std::string_view host = apiHost);

} // namespace kestro

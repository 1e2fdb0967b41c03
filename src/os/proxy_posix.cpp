#include "os/proxy.h"

namespace kestro {

// The proxy settings of this system are the environment variables, which
// libcurl reads itself.
proxyChoice systemProxy(const std::string&) { return {}; }

} // namespace kestro

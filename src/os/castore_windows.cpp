#include "os/castore.h"

namespace kestro {

caStore systemCaStore() { return {}; }

} // namespace kestro

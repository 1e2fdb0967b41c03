// libcurl where it is one of the system's libraries: loaded when the first
// request is made, not when the program starts. Its own libraries (TLS,
// Kerberos, LDAP, SSH, IDN, ...) would cost every start some 10 ms before the
// window can show. Builds that link libcurl in (Windows, the portable Linux
// program) have it from the start.
#pragma once
#include "os/error.h"

namespace kestro {

// Whether libcurl's functions can be called: loads the system's libcurl once,
// on the first call from any thread. The error says why it can't be had (no
// libcurl installed, or one without a function the program calls); until it
// loads, the functions fail as libcurl's own do (no handle, a failed start).
Status loadCurl();

} // namespace kestro

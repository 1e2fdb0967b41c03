// A program of the Windows subsystem gets no console signals: closing comes
// to it through its window alone.
#include "os/signals.h"

namespace kestro {

void closeOnSignals() {}
bool closeAsked() { return false; }

} // namespace kestro

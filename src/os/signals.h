// The signals that ask a program to end (SIGTERM from the session or a
// service manager, SIGINT from Ctrl+C, SIGHUP when the terminal goes) as a
// request to close, answered as the window's close button is: a build running
// is stopped, its setup's tree ended and its download's files removed, and the
// program ends with status 0. signals_posix.cpp and signals_windows.cpp
// implement it for each system.
#pragma once

namespace kestro {

// From now on those signals only set the request. The first thing main does,
// so that none ends the program before the window is up either. Signals the
// parent left ignored or blocked are first set back to their defaults.
void closeOnSignals();

// Whether such a signal has come.
bool closeAsked();

} // namespace kestro

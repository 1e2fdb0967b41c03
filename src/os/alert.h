// A modal message box for the one fatal path.
#pragma once
#include <string>

namespace kestro {

// Shows text with the caption "kestro installer", one OK button and the error
// icon; returns when the user closes it. On Windows a MessageBoxW; elsewhere
// standard error, plus a message box when a display is there.
void alert(const std::string& text);

// Whether a message box can be shown: always on Windows, elsewhere only with
// a display.
bool canShowBox();

// The message box of alert alone, where one can be shown.
void messageBox(const std::string& text);

} // namespace kestro

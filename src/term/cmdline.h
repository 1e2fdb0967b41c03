// A Windows command line from a program path and its arguments, by the rules
// the C runtime and CommandLineToArgvW use to split it again, so each argument
// arrives as it was given. Pure text work, the same on every system.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace kestro::term {

// program followed by args, each quoted where needed: the program when it
// holds a space or a control character; an argument when it is empty or holds
// a space or a tab. When cmd reads the line (the program is cmd, or a batch
// file ending in .cmd or .bat), the program and every argument holding one of
// & | < > ^ ( ), white space, or cmd's separators , ; = are quoted too, so
// that cmd reads them as text, neither as a second command nor as two
// arguments; and each % is written as a reference to percentVar (below), so
// that the program gets the % itself, never the value of a variable named
// between two of them. cmd itself is started with /d first, so that no
// AutoRun command of the user's registry runs before the line. A double quote
// inside an argument gets a backslash; backslashes before a double quote or
// before the closing quote are doubled. cmd has no such escape: an argument
// for it holding a double quote is refused, as it would reach the script
// broken.
[[nodiscard]] Result<std::string> quoteArgs(std::string_view program, const std::vector<std::string>& args);

// cmd expands %NAME% on its command line whether quoted or not, and has no
// escape for % there; a variable whose value is "%" is expanded once, and the
// result is not read again. Every child's environment holds this entry.
inline constexpr const char* percentVar = "KESTRO_PERCENT";
inline constexpr const char* percentEntry = "KESTRO_PERCENT=%";

} // namespace kestro::term

// UTF-8 <-> UTF-16 for the Windows API, which speaks UTF-16.
#pragma once
#include <string>
#include <string_view>

namespace kestro {

std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

// The UTF-16 form of the path p for the file calls. A path too long for the
// classic limit of 260 characters is made absolute and given the \\?\ prefix
// (\\?\UNC\ for a share), which lifts the limit; that form takes the path
// literally, so its separators are made backslashes and "." and ".." resolved
// first.
std::wstring widePath(std::string_view p);

} // namespace kestro

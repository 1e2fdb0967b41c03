// UTF-8 <-> UTF-16 for the Windows API, which speaks UTF-16.
#pragma once
#include <string>
#include <string_view>

namespace kestro {

std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

} // namespace kestro

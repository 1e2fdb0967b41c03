// UTF-8 <-> UTF-16 for the Windows API, which speaks UTF-16.
#pragma once
#include <string>
#include <string_view>

namespace kestro {

std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

// The environment variable name as the system keeps it, in UTF-16 (the narrow
// getenv gives it in the ANSI code page); empty when it is not set.
std::wstring getenvW(const wchar_t* name);

// The UTF-16 form of the path p for the file calls. A path too long for the
// classic limit of 260 characters is made absolute and given the \\?\ prefix
// (\\?\UNC\ for a share), which lifts the limit; that form takes the path
// literally, so its separators are made backslashes and "." and ".." resolved
// first.
std::wstring widePath(std::string_view p);

// The \\?\ form of p, whatever its length: what the names below a folder are
// made of, so that no name past the limit and no name that is a device's in
// the classic form ("aux.c", "con.h", "nul") is read other than as written.
// Only the folder that holds the last name is made absolute and cleaned the
// classic way, which would turn that name into the device.
std::wstring longPath(std::string_view p);

} // namespace kestro

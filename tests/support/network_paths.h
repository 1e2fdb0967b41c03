// Paths and whether each is a Windows network path, for the build's refusal
// of a build root on a share: the same table on every system that builds it.
#pragma once
#include <utility>

namespace kestro::testing {

inline constexpr std::pair<const char*, bool> networkPaths[] = {
    {R"(\\server\share\builds)", true}, {"//server/share", true},      {R"(\\?\UNC\server\share)", true},
    {R"(\\?\unc/server/share)", true},  {R"(\\?\C:\builds)", false}, {R"(\\.\C:\builds)", false},
    {R"(C:\builds)", false},             {R"(\builds)", false},        {"", false},
    {R"(\\?)", false},                    {"/home/me/builds", false},
};

} // namespace kestro::testing

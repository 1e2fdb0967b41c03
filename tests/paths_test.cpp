#include "os/paths.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

// The second part always stays below the first.
TEST(Paths, JoinKeepsTheSecondPartBelowTheFirst) {
  const struct {
    const char *a, *b, *want;
  } cases[] = {
      {"/home/u", "kestro", "/home/u/kestro"},
      {"/home/u/", "a/b/", "/home/u/a/b"},
      {"/home/u", "", "/home/u"},
      {"/home/u", ".", "/home/u"},
      {"/home/u", "a/./b/../c", "/home/u/a/c"},
      {"/games", "/bin/sh", "/games/bin/sh"},  // a root is dropped
      {"/games", "//etc/passwd", "/games/etc/passwd"},
      {"/games", "..", "/games"},              // ".." climbs no higher
      {"/games", "../x", "/games/x"},
      {"/games", "a/../../x", "/games/x"},
      {"/", "etc", "/etc"},
      {"rel", "x", "rel/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.a, c.b), c.want) << c.a << " + " << c.b;
}

} // namespace
} // namespace kestro

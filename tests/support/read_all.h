// Test helper: everything a program in a pseudo console writes, read until the
// end of its output.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "term/term.h"

namespace kestro::testing {

inline std::string readAll(term::Proc& p) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = p.Read(buf, sizeof buf);
    EXPECT_TRUE(n.has_value()) << n.error().text();
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

} // namespace kestro::testing

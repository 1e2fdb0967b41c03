// The case mapping of a reason's first letter, the same on every system.
#include "upper.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

TEST(UpperCase, MapsTheScriptsOfMessages) {
  const std::pair<char32_t, char32_t> cases[] = {
      {U'a', U'A'},           {U'z', U'Z'},           {U'\u00e9', U'\u00c9'},  // é
      {U'\u00fe', U'\u00de'}, {U'\u00ff', U'\u0178'}, {U'\u00b5', U'\u039c'},  // þ ÿ µ
      {U'\u0101', U'\u0100'}, {U'\u0131', U'I'},      {U'\u0142', U'\u0141'},  // ā ı ł
      {U'\u0161', U'\u0160'}, {U'\u017e', U'\u017d'}, {U'\u017f', U'S'},       // š ž ſ
      {U'\u01ce', U'\u01cd'}, {U'\u0219', U'\u0218'}, {U'\u0233', U'\u0232'},  // ǎ ș ȳ
      {U'\u03b1', U'\u0391'}, {U'\u03c2', U'\u03a3'}, {U'\u03c9', U'\u03a9'},  // α ς ω
      {U'\u03ac', U'\u0386'}, {U'\u03ae', U'\u0389'}, {U'\u03ce', U'\u038f'},  // ά ή ώ
      {U'\u0430', U'\u0410'}, {U'\u044f', U'\u042f'}, {U'\u0451', U'\u0401'},  // а я ё
      {U'\u0457', U'\u0407'}, {U'\u0491', U'\u0490'}, {U'\u04e9', U'\u04e8'},  // ї ґ ө
      {U'\u0561', U'\u0531'}, {U'\u1ea1', U'\u1ea0'}, {U'\u1ef9', U'\u1ef8'},  // ա ạ ỹ
      {U'\uff41', U'\uff21'},
      // Upper case, letters without a simple upper case, and what is no letter stay.
      {U'A', U'A'},           {U'\u00c9', U'\u00c9'}, {U'\u0100', U'\u0100'},
      {U'\u0138', U'\u0138'}, {U'\u00df', U'\u00df'}, {U'\u00f7', U'\u00f7'},  // ĸ ß ÷
      {U'\u0410', U'\u0410'}, {U'\u0482', U'\u0482'}, {U'\u4e2d', U'\u4e2d'},  // А ҂ 中
      {U'1', U'1'},           {U'{', U'{'},           {U'\U0001f600', U'\U0001f600'},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(upperCase(c), want) << std::hex << static_cast<unsigned>(c);
}

} // namespace
} // namespace kestro

// The upper case of a character by Unicode's simple case mapping, for the
// scripts a setup's message is likely written in, from our own table: the C
// runtime's case mapping depends on locales that mingw's runtime refuses, and
// the classic locale maps ASCII only.
#pragma once

namespace kestro {

// c in upper case: Latin (Latin-1, Extended-A and B's letters in use,
// Extended Additional), Greek, Cyrillic, Armenian and full-width Latin; any
// other character is returned unchanged.
char32_t upperCase(char32_t c);

} // namespace kestro

#include "upper.h"

namespace kestro {

namespace {

// A run of lower-case letters lo..hi whose upper cases lie delta away; with
// step 2 only every other one, from lo, is a lower-case letter (the blocks
// that alternate upper and lower).
struct caseRun {
  char32_t lo, hi;
  int delta;
  int step;
};

constexpr caseRun runs[] = {
    {0x61, 0x7A, -32, 1},        // a-z
    {0xB5, 0xB5, 0x39C - 0xB5, 1},  // micro sign: Greek capital mu
    {0xE0, 0xF6, -32, 1},        // à-ö
    {0xF8, 0xFE, -32, 1},        // ø-þ
    {0xFF, 0xFF, 0x178 - 0xFF, 1},  // ÿ
    {0x101, 0x12F, -1, 2},       // ā ... į
    {0x131, 0x131, 0x49 - 0x131, 1},  // dotless ı: I
    {0x133, 0x137, -1, 2},       // ĳ ĵ ķ
    {0x13A, 0x148, -1, 2},       // ĺ ... ň
    {0x14B, 0x177, -1, 2},       // ŋ ... ŷ
    {0x17A, 0x17E, -1, 2},       // ź ż ž
    {0x17F, 0x17F, 0x53 - 0x17F, 1},  // long s: S
    {0x1CE, 0x1DC, -1, 2},       // ǎ ... ǜ (Pinyin)
    {0x1DF, 0x1EF, -1, 2},       // ǟ ... ǯ
    {0x1F9, 0x21F, -1, 2},       // ǹ ... ȟ (ș ț)
    {0x223, 0x233, -1, 2},       // ȣ ... ȳ
    {0x3AC, 0x3AC, 0x386 - 0x3AC, 1},  // ά
    {0x3AD, 0x3AF, 0x388 - 0x3AD, 1},  // έ ή ί
    {0x3B1, 0x3C1, -32, 1},      // α-ρ
    {0x3C2, 0x3C2, 0x3A3 - 0x3C2, 1},  // final ς: Σ
    {0x3C3, 0x3CB, -32, 1},      // σ-ϋ
    {0x3CC, 0x3CC, 0x38C - 0x3CC, 1},  // ό
    {0x3CD, 0x3CE, 0x38E - 0x3CD, 1},  // ύ ώ
    {0x430, 0x44F, -32, 1},      // а-я
    {0x450, 0x45F, -80, 1},      // ѐ-џ
    {0x461, 0x481, -1, 2},       // ѡ ... ҁ
    {0x48B, 0x4BF, -1, 2},       // ҋ ... ҿ
    {0x4C2, 0x4CE, -1, 2},       // ӂ ... ӎ
    {0x4CF, 0x4CF, 0x4C0 - 0x4CF, 1},  // ӏ
    {0x4D1, 0x52F, -1, 2},       // ӑ ... ԯ
    {0x561, 0x586, -48, 1},      // Armenian ա-ֆ
    {0x1E01, 0x1E95, -1, 2},     // ḁ ... ẕ
    {0x1EA1, 0x1EFF, -1, 2},     // ạ ... ỿ (Vietnamese)
    {0xFF41, 0xFF5A, -32, 1},    // full-width ａ-ｚ
};

} // namespace

char32_t upperCase(char32_t c) {
  for (const caseRun& r : runs) {
    if (c < r.lo) break;
    if (c <= r.hi && (c - r.lo) % static_cast<char32_t>(r.step) == 0)
      return static_cast<char32_t>(static_cast<int>(c) + r.delta);
  }
  return c;
}

} // namespace kestro

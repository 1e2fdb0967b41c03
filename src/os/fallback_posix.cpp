// Fontconfig's choice of a font for a character: the best match for a font
// covering it, as other programs of the desktop would pick.
#include "os/fallback.h"

#include <fontconfig/fontconfig.h>

namespace kestro {

std::optional<fontFile> systemFontFor(char32_t c, bool bold) {
  // Fontconfig's own configuration, loaded on first use and kept.
  static FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::nullopt;
  FcPattern* want = FcPatternCreate();
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, c);
  FcPatternAddCharSet(want, FC_CHARSET, chars);
  FcPatternAddBool(want, FC_SCALABLE, FcTrue);
  FcPatternAddInteger(want, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcConfigSubstitute(config, want, FcMatchPattern);
  FcDefaultSubstitute(want);
  FcResult r = FcResultNoMatch;
  FcPattern* got = FcFontMatch(config, want, &r);
  std::optional<fontFile> out;
  FcCharSet* has = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  // The best match may still lack c when no installed font has it.
  if (got && FcPatternGetCharSet(got, FC_CHARSET, 0, &has) == FcResultMatch && FcCharSetHasChar(has, c) &&
      FcPatternGetString(got, FC_FILE, 0, &file) == FcResultMatch) {
    (void)FcPatternGetInteger(got, FC_INDEX, 0, &index);
    out = fontFile{reinterpret_cast<const char*>(file), index};
  }
  if (got) FcPatternDestroy(got);
  FcCharSetDestroy(chars);
  FcPatternDestroy(want);
  return out;
}

} // namespace kestro

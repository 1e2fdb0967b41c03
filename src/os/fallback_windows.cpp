// The fonts Windows itself falls back to, in its fonts folder: for each
// script the face its own fallback names, then every other installed font
// file. A file is opened once, and the first that has a glyph for the
// character is taken.
#include "os/fallback.h"

#include <windows.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "os/wide_windows.h"

namespace kestro {
namespace {

// Regular files first, then the bold ones where a family has them.
constexpr const char* regular[] = {
    "segoeui.ttf", "msyh.ttc", "YuGothM.ttc", "YuGothR.ttc", "meiryo.ttc", "msgothic.ttc", "malgun.ttf",
    "LeelawUI.ttf", "tahoma.ttf", "msjh.ttc", "simsun.ttc", "Nirmala.ttf", "ebrima.ttf", "seguisym.ttf",
    "arial.ttf"};
constexpr const char* boldFiles[] = {"segoeuib.ttf", "msyhbd.ttc", "YuGothB.ttc", "meiryob.ttc", "malgunbd.ttf",
                                     "LeelaUIb.ttf", "tahomabd.ttf", "msjhbd.ttc", "NirmalaB.ttf", "ebrimabd.ttf",
                                     "arialbd.ttf"};

struct fontsFolder {
  std::mutex mu;
  FT_Library lib = nullptr;
  std::vector<std::string> order[2];        // candidate paths, regular and bold
  std::map<std::string, FT_Face> open;      // faces opened so far (null: unreadable)

  fontsFolder() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    wchar_t win[MAX_PATH];
    UINT n = GetWindowsDirectoryW(win, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::filesystem::path dir = std::filesystem::path(std::wstring(win, n)) / L"Fonts";
    std::vector<std::string> rest;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::wstring ext = e.path().extension().wstring();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::towlower);
      if (ext == L".ttf" || ext == L".ttc" || ext == L".otf") rest.push_back(narrow(e.path().wstring()));
    }
    std::sort(rest.begin(), rest.end());
    auto named = [&](const char* f) { return narrow((dir / f).wstring()); };
    for (const char* f : boldFiles) order[1].push_back(named(f));
    for (const char* f : regular) {
      order[0].push_back(named(f));
      order[1].push_back(named(f));
    }
    for (auto* o : {&order[0], &order[1]}) o->insert(o->end(), rest.begin(), rest.end());
  }

  FT_Face face(const std::string& path) {
    auto [it, made] = open.try_emplace(path, nullptr);
    // FreeType opens files by their ANSI name; the fonts folder's names are plain.
    if (made && FT_New_Face(lib, path.c_str(), 0, &it->second) != 0) it->second = nullptr;
    return it->second;
  }
};

} // namespace

std::optional<fontFile> systemFontFor(char32_t c, bool bold) {
  static fontsFolder fonts;
  std::lock_guard lk(fonts.mu);
  if (!fonts.lib) return std::nullopt;
  for (const std::string& p : fonts.order[bold ? 1 : 0]) {
    if (FT_Face f = fonts.face(p); f && FT_Get_Char_Index(f, c) != 0) return fontFile{p, 0};
  }
  return std::nullopt;
}

} // namespace kestro

// The fonts Windows itself falls back to, in its fonts folder: for each
// script the face its own fallback names, then every other installed font
// file, the system's and then the user's own (installed for one user, in
// %LOCALAPPDATA%\Microsoft\Windows\Fonts). A file is mapped and opened once,
// by its UTF-16 name, and the first that has a glyph for the character is
// taken.
#include "os/fallback.h"

#include <windows.h>
#include <shlobj.h>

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

// The font files in dir, by their names' order.
std::vector<std::wstring> fontsIn(const std::filesystem::path& dir) {
  std::vector<std::wstring> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::wstring ext = e.path().extension().wstring();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::towlower);
    if (ext == L".ttf" || ext == L".ttc" || ext == L".otf") found.push_back(e.path().wstring());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A file's bytes, mapped for reading and kept for the program's life: the
// faces made from them are.
struct mapped {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
};

mapped mapFile(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size{};
  HANDLE m = GetFileSizeEx(f, &size) && size.QuadPart > 0
                 ? CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr)
                 : nullptr;
  CloseHandle(f);
  if (m == nullptr) return {};
  const void* view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(m);
  if (view == nullptr) return {};
  return {static_cast<const unsigned char*>(view), static_cast<std::size_t>(size.QuadPart)};
}

struct fontsFolder {
  std::mutex mu;
  FT_Library lib = nullptr;
  std::vector<std::wstring> order[2];  // candidate paths, regular and bold
  struct opened {
    mapped file;
    FT_Face face = nullptr;  // null: unreadable
  };
  std::map<std::wstring, opened> open;  // files opened so far

  fontsFolder() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    wchar_t win[MAX_PATH];
    UINT n = GetWindowsDirectoryW(win, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::filesystem::path dir = std::filesystem::path(std::wstring(win, n)) / L"Fonts";
    std::vector<std::wstring> rest = fontsIn(dir);
    PWSTR local = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
      auto own = fontsIn(std::filesystem::path(local) / L"Microsoft" / L"Windows" / L"Fonts");
      rest.insert(rest.end(), own.begin(), own.end());
    }
    CoTaskMemFree(local);
    auto named = [&](const char* f) { return (dir / f).wstring(); };
    for (const char* f : boldFiles) order[1].push_back(named(f));
    for (const char* f : regular) {
      order[0].push_back(named(f));
      order[1].push_back(named(f));
    }
    for (auto* o : {&order[0], &order[1]}) o->insert(o->end(), rest.begin(), rest.end());
  }

  opened& face(const std::wstring& path) {
    auto [it, made] = open.try_emplace(path);
    if (made) {
      it->second.file = mapFile(path);
      const mapped& m = it->second.file;
      if (m.bytes == nullptr ||
          FT_New_Memory_Face(lib, m.bytes, static_cast<FT_Long>(m.size), 0, &it->second.face) != 0)
        it->second.face = nullptr;
    }
    return it->second;
  }
};

} // namespace

std::optional<fontFile> systemFontFor(char32_t c, bool bold) {
  static fontsFolder fonts;
  std::lock_guard lk(fonts.mu);
  if (!fonts.lib) return std::nullopt;
  for (const std::wstring& p : fonts.order[bold ? 1 : 0]) {
    const auto& o = fonts.face(p);
    if (o.face && FT_Get_Char_Index(o.face, c) != 0) return fontFile{narrow(p), 0, o.file.bytes, o.file.size};
  }
  return std::nullopt;
}

} // namespace kestro

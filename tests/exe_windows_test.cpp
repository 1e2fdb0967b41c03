// The Windows program itself: a GUI-subsystem exe that needs only the DLLs of
// Windows, carries its application manifest and version, and runs under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "os/fs.h"
#include "support/appdata_windows.h"
#include "support/env.h"
#include "support/run_windows.h"
#include "support/scratch_dir.h"
#include "os/wide_windows.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::movedAppData;
using testing::runExe;
using testing::slurp;

const fs::path exe = fs::path(KESTRO_BINARY);

// The PE headers and imported DLL names, read from the file.
struct peFile {
  std::string bytes;
  const IMAGE_NT_HEADERS64* nt = nullptr;

  explicit peFile(const fs::path& p) : bytes(slurp(p)) {
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
  }
  // The file offset of a relative virtual address.
  std::size_t offset(DWORD rva) const {
    const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; i++, s++)
      if (rva >= s->VirtualAddress && rva < s->VirtualAddress + s->Misc.VirtualSize)
        return rva - s->VirtualAddress + s->PointerToRawData;
    return 0;
  }
  std::vector<std::string> imports() const {
    std::vector<std::string> out;
    DWORD rva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(bytes.data() + offset(rva)); d->Name != 0; d++)
      out.emplace_back(bytes.data() + offset(d->Name));
    return out;
  }
};

TEST(ExeWindows, GuiProgramNeedingOnlyTheSystemsDlls) {
  peFile pe(exe);
  ASSERT_EQ(pe.nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(pe.nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(pe.nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  wchar_t sys[MAX_PATH];
  const fs::path system32(std::wstring(sys, GetSystemDirectoryW(sys, MAX_PATH)));
  auto dlls = pe.imports();
  EXPECT_FALSE(dlls.empty());
  for (const std::string& dll : dlls) EXPECT_TRUE(fs::exists(system32 / dll)) << dll << " is not a system DLL";
}

// The desktop work runs in-process: neither PowerShell's name nor rundll32's
// is anywhere in the program, in either of its string forms. (Shorter names,
// such as "wscript", turn up by chance in a program's compressed data.)
TEST(ExeWindows, StartsNoScriptHost) {
  std::string bytes = slurp(exe);
  for (char& c : bytes) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string name : {"powershell", "rundll32"}) {
    EXPECT_EQ(bytes.find(name), std::string::npos) << name;
    std::string wide;
    for (char c : name) wide += std::string{c, '\0'};
    EXPECT_EQ(bytes.find(wide), std::string::npos) << name << " (UTF-16)";
  }
}

TEST(ExeWindows, ManifestAndVersionResources) {
  HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(m, nullptr);
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(r, nullptr);
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(m, r))), SizeofResource(m, r));
  FreeLibrary(m);
  for (const char* want : {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                           "PerMonitorV2, PerMonitor</dpiAwareness>",
                           ">true/pm</dpiAware>", "level=\"asInvoker\"", "name=\"Microsoft.Windows.Common-Controls\"",
                           "version=\"6.0.0.0\"", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                           "</longPathAware>"})
    EXPECT_NE(manifest.find(want), std::string::npos) << want;

  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::string info(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  wchar_t* text = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), LR"(\StringFileInfo\040904B0\ProductVersion)",
                             reinterpret_cast<void**>(&text), &n));
  EXPECT_EQ(narrow(text), "v0.1.0");
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &n));
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);  // .0.0
}

// The icon Explorer and the window take: the first icon group, with a picture
// of every size from 16 to 256 pixels that Windows asks for.
TEST(ExeWindows, IconFrom16To256Pixels) {
  HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(m, nullptr);
  HRSRC group = FindResourceW(m, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  auto* dir = static_cast<BYTE*>(LockResource(LoadResource(m, group)));
  for (int px : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
    SCOPED_TRACE(px);
    const int id = LookupIconIdFromDirectoryEx(dir, TRUE, px, px, LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0);
    HRSRC pic = FindResourceW(m, MAKEINTRESOURCEW(id), RT_ICON);
    ASSERT_NE(pic, nullptr);
    HICON icon = CreateIconFromResourceEx(static_cast<BYTE*>(LockResource(LoadResource(m, pic))), SizeofResource(m, pic),
                                          TRUE, 0x00030000, px, px, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, px);
    EXPECT_EQ(bm.bmHeight, px);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  FreeLibrary(m);
}

TEST(ExeWindows, CommandLineExitsAndTheFatalPath) {
  scratchDir d;
  fs::create_directories(d.root / L"App \u00c4");
  movedAppData moved((d.root / L"App \u00c4").wstring());
  auto help = runExe(exe, L"-help");
  EXPECT_EQ(help.code, 0u);
  EXPECT_NE(help.out.find("-shots folder"), std::string::npos) << help.out;
  auto bad = runExe(exe, L"--nope");
  EXPECT_EQ(bad.code, 2u);
  EXPECT_NE(bad.err.find("flag provided but not defined: -nope"), std::string::npos) << bad.err;

  auto broken = runExe(fs::path(KESTRO_BROKEN_BINARY), L"");
  // The message box tells the user; standard error and the log keep the error.
  EXPECT_EQ(broken.code, 1u);
  EXPECT_EQ(broken.err.rfind("launcher.json: ", 0), 0u) << broken.err;
  const std::string log = slurp(d.root / L"App \u00c4" / L"kestro-launcher" / L"launcher.log");
  EXPECT_NE(log.find(" stopped: launcher.json: "), std::string::npos) << log;
}

// An author's check runs in the Windows program too, on a path outside the
// ANSI code page, and names that path as it was given.
TEST(ExeWindows, ChecksAnAuthorsManifest) {
  scratchDir d;
  const fs::path file = d.root / L"\u6e38\u620f" / L"launcher.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "{\n  \"title\": \"T\",\n}\n";
  auto r = runExe(exe, L"-check \"" + file.wstring() + L"\"");
  EXPECT_EQ(r.code, 1u);
  // Standard error is in text mode: each line ends with CR LF, as Windows
  // programs' do.
  std::string err = r.err;
  std::erase(err, '\r');
  EXPECT_EQ(err, pathText(file) + ":2:15: error: invalid JSON: a comma before \"}\"\n");
}

// The window opens (without a display, through SDL's offscreen driver) and the
// frame loop runs: the start record is written and nothing stops the program.
TEST(ExeWindows, RunsItsWindow) {
  scratchDir d;
  const fs::path logFile = d.root / L"\u6e38\u620f" / L"kestro-launcher" / L"launcher.log";
  fs::create_directories(d.root / L"\u6e38\u620f");
  movedAppData moved((d.root / L"\u6e38\u620f").wstring());
  bool alive = false;
  runExe(exe, L"", {L"SDL_VIDEODRIVER=offscreen"}, [&](HANDLE p) {
    for (int i = 0; i < 300 && slurp(logFile).empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    alive = WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
  });
  const std::string log = slurp(logFile);
  EXPECT_NE(log.find(" start "), std::string::npos) << log;
  EXPECT_NE(log.find(" v0.1.0 ("), std::string::npos) << log;
  EXPECT_EQ(log.find("stopped"), std::string::npos) << log;
  EXPECT_TRUE(alive);
}

} // namespace
} // namespace kestro

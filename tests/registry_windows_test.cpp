#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "os/registry.h"
#include "support/reg_windows.h"

namespace kestro {
namespace {

using testing::reg;

// Values written by reg.exe itself, so the test reads what a real writer stored.
struct RegistryWindows : ::testing::Test {
  static void SetUpTestSuite() {
    TearDownTestSuite();
    const wchar_t* adds[] = {
        LR"(add HKCU\Software\KestroTest /v Path /t REG_SZ /d D:\Games\X\ /f)",
        LR"(add HKCU\Software\KestroTest /v Expand /t REG_EXPAND_SZ /d %SystemRoot%\x /f)",
        LR"(add HKCU\Software\KestroTest /v Count /t REG_DWORD /d 7 /f)",
        L"add \"HKCU\\Software\\KestroTest\\Spiele \u00c4\" /v \"Ordner \u00c4\" /t REG_SZ /d \"C:\\Spiele \u00c4\" /f",
        LR"(add HKCU /v KestroTestRoot /t REG_SZ /d C:\Root /f)",
        LR"(add HKCU\Software\Valve\Steam /v SteamPath /t REG_SZ /d c:/steam /f)",
        LR"(add HKLM\SOFTWARE\WOW6432Node\Valve\Steam /v InstallPath /t REG_SZ /d C:\Steam32 /f)",
    };
    for (const wchar_t* a : adds) ASSERT_TRUE(reg(a)) << "reg.exe failed";
  }
  static void TearDownTestSuite() {
    reg(LR"(delete HKCU\Software\KestroTest /f)");
    reg(LR"(delete HKCU /v KestroTestRoot /f)");
    reg(LR"(delete HKCU\Software\Valve\Steam /f)");
    reg(LR"(delete HKLM\SOFTWARE\WOW6432Node\Valve\Steam /f)");
  }
};

TEST_F(RegistryWindows, ReadsTextValues) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(HKCU\Software\KestroTest\Path)", R"(D:\Games\X\)"},  // trailing backslash kept
      {R"(HKCU\Software\KestroTest\Expand)", R"(%SystemRoot%\x)"},  // not expanded
      {"HKCU\\Software\\KestroTest\\Spiele \xc3\x84\\Ordner \xc3\x84", "C:\\Spiele \xc3\x84"},
      {R"(HKCU\KestroTestRoot)", R"(C:\Root)"},  // no key path: the root key itself
      {R"(HKCU\Software\KestroTest\Count)", ""},  // not text
      {R"(HKCU\Software\KestroTest\Missing)", ""},
      {R"(HKCU\Software\KestroNone\Path)", ""},
      {R"(hkcu\Software\KestroTest\Path)", ""},  // roots are exact, in capitals
      {R"(HKEY_CURRENT_USER\Software\KestroTest\Path)", ""},
      {"KestroTestRoot", ""},
      {"HKCU\\Software\\KestroTest\\\xff", ""},  // not UTF-8
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(regValue(p), want) << p;
}

TEST_F(RegistryWindows, SteamRoots) {
  EXPECT_EQ(steamRoots(), (std::vector<std::string>{"c:/steam", R"(C:\Steam32)", R"(C:\Program Files (x86)\Steam)"}));
}

} // namespace
} // namespace kestro

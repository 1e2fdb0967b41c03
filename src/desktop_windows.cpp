// The desktop actions on Windows, in this process through the Shell's own
// interfaces: the folder picker (IFileOpenDialog), shell shortcuts
// (IShellLinkW saved through IPersistFile) and ShellExecuteExW. Every path
// travels as UTF-16, so no code page stands between the user's folder names
// and the program.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "desktop.h"
#include "shell.h"
#include "os/handle_windows.h"
#include "os/wide_windows.h"

namespace kestro {

namespace {

// A COM interface pointer, released when it goes out of scope.
template <class T>
struct comPtr {
  T* p = nullptr;
  comPtr() = default;
  comPtr(const comPtr&) = delete;
  comPtr& operator=(const comPtr&) = delete;
  ~comPtr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T** put() { return &p; }
};

// COM on this thread for as long as it lives, in the single-threaded
// apartment that the Shell's dialogs and extensions need. A thread already in
// another apartment (a library's) uses that one.
struct comApartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ~comApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE; }
};

Error comError(const std::string& context, HRESULT hr) { return sysError(context, static_cast<DWORD>(hr)); }

} // namespace

Result<std::string> chooseFolder(const std::string& title) {
  comApartment com;
  if (!com.usable()) return std::unexpected(comError("Could not show the folder dialog", com.hr));
  comPtr<IFileOpenDialog> dialog;
  if (HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.put()));
      FAILED(hr))
    return std::unexpected(comError("Could not show the folder dialog", hr));
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options)) ||
      FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST)) ||
      FAILED(dialog->SetTitle(widen(title).c_str())))
    return {};
  // No owner: the window goes on running while the dialog is open.
  if (FAILED(dialog->Show(nullptr))) return {};
  comPtr<IShellItem> item;
  PWSTR path = nullptr;
  if (FAILED(dialog->GetResult(item.put())) || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return {};
  std::string chosen = narrow(path);
  CoTaskMemFree(path);
  return chosen;
}

Status openPath(const std::string& path) {
  comApartment com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  const std::wstring file = widen(path);
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return std::unexpected(sysError("open", GetLastError()));
  return {};
}

Status makeShortcuts(const std::vector<std::string>& targets) {
  comApartment com;
  if (!com.usable()) return std::unexpected(comError("start COM", com.hr));
  PWSTR found = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &found);
  const std::wstring desk = SUCCEEDED(hr) && found ? found : L"";
  CoTaskMemFree(found);
  if (desk.empty()) return std::unexpected(comError("find the desktop folder", hr));
  for (const std::string& t : targets) {
    const std::wstring target = widen(t);
    const std::size_t cut = target.find_last_of(L"\\/");
    std::wstring dir = cut == std::wstring::npos ? L"" : target.substr(0, cut);
    // A drive's root keeps its backslash: C:\ is a folder, C: is not.
    if (dir.size() == 2 && dir[1] == L':') dir += L'\\';
    const std::wstring file = cut == std::wstring::npos ? target : target.substr(cut + 1);
    const std::wstring lnk = desk + L"\\" + file.substr(0, file.rfind(L'.')) + L".lnk";
    comPtr<IShellLinkW> link;
    comPtr<IPersistFile> saved;
    if (FAILED(hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(link.put()))) ||
        FAILED(hr = link->SetPath(target.c_str())) || FAILED(hr = link->SetWorkingDirectory(dir.c_str())) ||
        FAILED(hr = link->QueryInterface(IID_PPV_ARGS(saved.put()))) || FAILED(hr = saved->Save(lnk.c_str(), TRUE)))
      return std::unexpected(comError(narrow(lnk), hr));
  }
  return {};
}

} // namespace kestro

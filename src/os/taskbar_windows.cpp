// The taskbar button's progress through the Shell's ITaskbarList3, made once
// on the window's thread. Without a taskbar (Explorer not running) nothing is shown.
#include "os/taskbar.h"

#include <windows.h>
#include <shobjidl.h>
#include <SDL_syswm.h>

#include <algorithm>

namespace kestro {

void showProgress(SDL_Window* win, taskbarState state, double fraction) {
  static ITaskbarList3* bar = [] {
    // Already initialised on this thread (by SDL, in another mode) is fine too.
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITaskbarList3* made = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&made)))) return
        static_cast<ITaskbarList3*>(nullptr);
    if (FAILED(made->HrInit())) {
      made->Release();
      return static_cast<ITaskbarList3*>(nullptr);
    }
    return made;
  }();
  if (!bar) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return;
  HWND h = info.info.win.window;
  switch (state) {
    case taskbarState::none:
      bar->SetProgressState(h, TBPF_NOPROGRESS);
      break;
    case taskbarState::running:
      bar->SetProgressState(h, TBPF_NORMAL);
      bar->SetProgressValue(h, static_cast<ULONGLONG>(std::clamp(fraction, 0.0, 1.0) * 1000), 1000);
      break;
    case taskbarState::failed:
      bar->SetProgressState(h, TBPF_ERROR);
      bar->SetProgressValue(h, 1000, 1000);
      break;
  }
}

} // namespace kestro

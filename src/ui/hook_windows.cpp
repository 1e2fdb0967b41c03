// The window procedure SDL made, subclassed: the three messages are answered
// here and everything else goes on to SDL. One window per process.
#include "ui/hook.h"

#include <windows.h>
#include <SDL_syswm.h>

#include <atomic>

namespace kestro {

namespace {

WNDPROC sdlProc = nullptr;
std::function<void()> onSessionEnd;
UINT buttonMade = 0;                  // Explorer's registered "TaskbarButtonCreated"
std::atomic<bool> buttonCame{false};
std::atomic<int> dpiGiven{0};        // the window's new DPI; 0: none since last asked

LRESULT CALLBACK hooked(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYENDSESSION) return TRUE;  // a build in progress is stopped, not in the way
  if (msg == WM_ENDSESSION) {
    // wp false: the end was cancelled by another program; nothing to do.
    if (wp && onSessionEnd) onSessionEnd();
    return 0;
  }
  if (msg == WM_DPICHANGED) {
    // The rectangle the system suggests keeps the window where it was, at the
    // new scale; SDL, with its own scaling off, would keep the pixel size.
    const RECT& r = *reinterpret_cast<const RECT*>(lp);
    SetWindowPos(h, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    dpiGiven = LOWORD(wp);
    return 0;
  }
  if (buttonMade != 0 && msg == buttonMade) {
    buttonCame = true;
    // SDL makes no event of it: this one wakes a frame loop asleep.
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
  }
  return CallWindowProcW(sdlProc, h, msg, wp, lp);
}

} // namespace

void hookHandle(void* hwnd, std::function<void()> sessionEnds) {
  HWND h = static_cast<HWND>(hwnd);
  onSessionEnd = std::move(sessionEnds);
  buttonMade = RegisterWindowMessageW(L"TaskbarButtonCreated");
  // Run elevated, the window would not hear Explorer, which runs without.
  if (buttonMade != 0) ChangeWindowMessageFilterEx(h, buttonMade, MSGFLT_ALLOW, nullptr);
  sdlProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hooked)));
}

void hookWindow(SDL_Window* win, std::function<void()> sessionEnds) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(win, &info) && info.subsystem == SDL_SYSWM_WINDOWS)
    hookHandle(info.info.win.window, std::move(sessionEnds));
}

std::optional<double> scaleGiven() {
  const int dpi = dpiGiven.exchange(0);
  if (dpi <= 0) return std::nullopt;
  return dpi / 96.0;
}

bool taskbarButtonMade() { return buttonCame.exchange(false); }

} // namespace kestro

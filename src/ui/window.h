// The window shell: an SDL window of 900 by 580 logical units at the display's
// scale, driving App's frame loop on the calling thread: 30 updates a second
// while anything moves, asleep while nothing does. It only turns SDL events into App's input and presents what Draw drew.
#pragma once
#include <functional>
#include <string>
#include <utility>

#include "app.h"
#include "os/error.h"
#include "os/taskbar.h"

namespace kestro {

// Opens the window, titled and retitled after a.title, and runs the frame loop
// until Update asks to stop (after a close request or quitting). KESTRO_SCALE
// in the environment, a positive number, replaces the display's scale, so tests
// and screenshots get a known size. With no display, and no video driver
// chosen through SDL_VIDEODRIVER, it returns an error. afterFirstFrame, when
// given, runs once on the loop's thread once the first frame is on screen:
// work the window's first look does not need starts there.
[[nodiscard]] Status runWindow(App& a, const std::function<void()>& afterFirstFrame = {});

// What the taskbar button shows for a's screen: while a build runs, the
// fraction of its steps done, in thousandths; after it failed, the error
// state; nothing otherwise.
std::pair<taskbarState, int> taskbarFor(App& a);

// Makes the C library read and write text as UTF-8, as the program's own text
// is, so that the window system takes the title as it is. Call it before any
// other thread starts: the C library's locale is the whole process's.
void textInUTF8();

} // namespace kestro

// The one application record. The frame loop owns it: every screen reads it and
// every action changes it. Background tasks touch only the fields marked
// "shared", and only while holding mu; anything else they need done is an
// action handed over (handOver appends it to `later` and wakes the loop),
// which the next Update runs on the loop's thread.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "color.h"
#include "os/error.h"
#include "manifest.h"
#include "os/paths.h"
#include "settings.h"

namespace kestro {

struct surface;     // a frame being drawn (ui/surface.h)
struct fontSource;  // a font loaded from embedded bytes (ui/font.h)
struct fontFace;    // a font source at one device size (ui/font.h)

// Which screen is showing.
using screen = int;
inline constexpr screen scrStart = 0;
inline constexpr screen scrWork = 1;
inline constexpr screen scrDone = 2;
inline constexpr screen scrFail = 3;
inline constexpr screen scrChoose = 4;
inline constexpr screen scrPick = 5;

// What a clickable area is to the keyboard and a game controller.
enum class role {
  plain,
  main,     // the screen's main button: focused when the screen comes, pressed by a controller's Start
  back,     // what Esc and a controller's B press: Back, Cancel
  item,     // an entry of a list that scrolls (arrows past its ends scroll it); the first is the main one
  pointer,  // for the mouse only (a scroll bar's track): never focused
};

// One clickable area of a drawn frame, in logical units: a point is inside
// when min <= coordinate < max on both axes.
struct hit {
  std::array<std::int64_t, 4> r;  // min x, min y, max x, max y
  std::function<void()> fn;
  role as = role::plain;
};

// A key press as the screens take it, from the keyboard or a game controller.
enum class key { next, prev, left, right, up, down, press, back, main, pageUp, pageDown, home, end };

// What the window shell tells Update about the mouse and the window.
struct input {
  int x = 0, y = 0;    // cursor in whole device pixels
  int downX = 0, downY = 0;  // where the left button last went down, in whole device pixels
  bool down = false;   // the left button is held now
  int held = 0;        // updates the left button has been held, counting this one
  bool close = false;  // the user asked to close the window
  int wheel = 0;       // mouse wheel notches since the last update, away from the user positive
  std::vector<key> keys;  // key presses not yet taken, oldest first
  double scale = 1;    // device pixels per logical unit on the window's monitor
};

struct App {
  // The kestro in use and its saved choices.
  manifest m;
  state st;
  std::string stPath;
  // Why the file at stPath could not be used; the first save keeps it aside
  // as "<name>.json.bad". Empty when it was read, or is missing.
  std::string stBad;
  color accent;

  // What is on screen.
  screen scr = scrStart;  // shared: the build task reads it
  std::string found;
  std::string msg;
  bool details = false;
  std::int64_t detailsBack = 0;  // how many lines the details panel stands above the newest; 0 follows them

  // Drawing.
  double k = 1;
  std::map<std::pair<std::int64_t, int>, std::shared_ptr<fontFace>> faces;
  std::array<std::shared_ptr<fontSource>, 3> srcs;  // regular, bold, monospace
  std::int64_t frame = 0;
  // Set by Update: nothing happened that could change the frame (no action,
  // click or background result, nothing moving on screen), so the window
  // neither records nor compares one.
  bool still = false;
  std::string seenTag;  // the newTag that Update last saw
  std::vector<hit> hits;
  std::vector<hit> nextHits;
  bool hover = false;
  // The keyboard's focus: the area of the focused element in the hits, on
  // screen focusOn; ring: the focus is shown (after a key, until a click).
  std::optional<std::array<std::int64_t, 4>> focus;
  screen focusOn = -1;
  bool ring = false;

  // Shared with background tasks, under mu.
  std::mutex mu;
  std::deque<std::string> lines;  // a deque: the oldest lines drop off the front
  std::int64_t step = 0;
  std::int64_t steps = 0;
  std::string stepText;
  // The newest percentage of a status line since the last step line, -1 for
  // none: the bar moves through the step with it.
  double percent = -1;
  // A carriage return has emptied the current line: it is redrawn in place.
  bool redrawn = false;
  // How far the current step is, 0 to 1, while a download of known length
  // runs; -1 otherwise.
  double part = -1;
  std::chrono::steady_clock::time_point start;
  std::int64_t pid = 0;
  std::string reason;
  std::string logPath;
  std::string newTag;
  std::string newURL;
  std::vector<std::function<void()>> later;
  // Wakes the frame loop, which sleeps while nothing on screen moves. Set by
  // the window shell while its loop runs; empty otherwise.
  std::function<void()> wake;

  // How long the last successful build of this kestro here took, from its
  // log; read when a build starts, for the work screen's estimate.
  std::optional<std::chrono::seconds> took;

  // After a build.
  std::vector<std::string> launchers;

  // Screenshot mode.
  std::string shots;
  std::int64_t shotN = 0;
  bool quitting = false;
  std::int64_t shotFrame = -1;  // the value of frame whose picture was last handed to saveShot

  // All-games mode: games is present exactly in that mode.
  std::optional<std::vector<entry>> games;
  std::vector<bool> isBuilt;
  std::string plat;
  std::int64_t picks = 0;  // picks made so far; only the newest one's answer is applied
  std::int64_t pickRow = 0;  // the grid's first row shown
  std::int64_t pickPage = 1;  // rows the grid shows, as last drawn
  std::int64_t pickLast = 0;  // the grid's last first row, as last drawn

  // The window shell's input, read by Update.
  input in;
  // The window's title; the window follows changes to it.
  std::string title;

  // The code-hosting service's web host that sources come from; tests point it
  // at a loopback server.
  std::string web{webHost};

  // Start-up (app.cpp).
  void load(manifest m);
  // Under mu: fn runs in the frame loop's next update, which it wakes.
  void handOver(std::function<void()> fn);
  // Under mu: wakes the frame loop to look at a shared field that changed.
  void wakeLoop();
  std::string repoDir() const;
  void save();

  // Drawing primitives (ui/draw.cpp). Positions and sizes are logical units.
  std::shared_ptr<fontFace> face(double size, int kind);
  void text(surface& dst, const std::string& s, double x, double y, double size, int kind, color c);
  double width(const std::string& s, double size, int kind);
  std::vector<std::string> wrap(const std::string& s, double size, int kind, double w);
  std::string fit(const std::string& s, double size, int kind, double w);
  void rect(surface& dst, double x, double y, double w, double h, color c);
  void round(surface& dst, double x, double y, double w, double h, double r, color c);
  void dot(surface& dst, double x, double y, color c);
  void button(surface& dst, double x, double y, double w, double h, const std::string& label,
              bool primary, bool on, std::function<void()> fn);
  void card(surface& dst, double y, double h, const std::string& label);

  // The frame loop (ui/frame.cpp).
  std::pair<int, int> Layout(int ow, int oh);  // takes k from in.scale
  bool Update();  // false: the regular stop
  void Draw(surface& dst);
  bool hand = false;  // the pointer Update chose for the window: the pointing hand, else the arrow

  // Keyboard and game controller (ui/focus.cpp).
  // Puts the focus on an element of hs, drawn on screen scr.
  void settleFocus(const std::vector<hit>& hs);
  // Takes the queued keys up to and including the first that runs an action.
  void takeKeys();
  // The ring around the focused element, when it is shown.
  void focusRing(surface& dst);
  // Scrolls what the screen shows in a list (the picker's grid, the output
  // lines of the work screen) by n rows, downward positive.
  void scroll(std::int64_t n);

  // Start and choice screens (ui/start.cpp).
  void drawStart(surface& dst);
  void drawChoose(surface& dst);
  void toggle(const std::string& id);

  // Launchers, play and shortcuts (launchers.cpp, shell_*.cpp).
  void findLaunchers();
  // The launchers in the build folder, sorted; also read by the build task.
  std::vector<std::string> builtLaunchers() const;
  void play(const std::string& p);
  void desktop();
  // Opens a folder, file or web address with the system's handler, beside
  // the window; when that fails, msg says so and names path.
  void open(const std::string& path);

  // The all-games picker (picker.cpp, ui/picker.cpp). pick asks the given
  // hosts; the defaults are the build's.
  void toPicker();
  void pick(const entry& e, std::string_view api = apiHost, std::string_view raw = rawHost);
  void drawPick(surface& dst);

  // Screenshot mode (shots.cpp).
  void shotScene();
  void saveShot(const surface& dst);

  // Folder dialogs (pick.cpp).
  void pickFolder(const std::string& title, std::function<void(std::string)> then);
  void chooseGame();
  void chooseRoot();

  // The build run (build.cpp): build starts the build task, which runs
  // runBuild and then finish. One build task at a time.
  void build();
  // The setup's exit code, -1 when the build ended before the setup ran, -2
  // when it was stopped before the setup ran.
  std::int64_t runBuild(std::FILE* log);
  // Runs the setup command cmd in the build folder in a pseudo console, its
  // output through out: its exit code, or -1 when it could not start.
  std::int64_t runSetup(const std::vector<std::string>& cmd, std::FILE* log);
  // The sources of a build, in order: the kestro's own at commit, then the
  // manifest's.
  std::vector<source> buildSources() const;
  // Cancel: back to the start screen; the build task ends wherever it is.
  void cancel();
  // Ends a running build task (its download aborted, its setup's tree ended)
  // and waits for it.
  void stopBuild();
  // What follows a download of repo: the step line shows step with the bytes
  // so far (of the whole, when known) and the rate, a few times a second, and
  // a known whole moves the bar within the step.
  std::function<void(std::int64_t, std::int64_t)> downloadShown(const std::string& step, const std::string& repo);

  // Output, progress and the end of a build (output.cpp).
  void out(std::string_view s, std::FILE* log);
  // Takes step, steps and stepText from a completed line of the form "[n/m] text".
  void progress(std::string_view line);
  // Takes percent from a completed line, or one redrawn in place, that is a
  // status line: "[ 45%] ..." as CMake writes it, or a redrawn "45%".
  void status(std::string_view line, bool redrawnLine);
  // How far the bar stands, under mu: the steps done and the percentage of
  // the current one; a percentage alone, with no steps, is one step of one.
  double fraction() const;
  void setReason(std::string s);
  // more is what the reason of a failure goes on with.
  void finish(std::int64_t code, std::FILE* log, const std::string& more = {});
  // The end step, run by the frame loop with the end code c.
  void ended(std::int64_t c);

  // Work, done and fail screens (ui/work.cpp).
  void drawWork(surface& dst);
  void drawDone(surface& dst);
  void drawFail(surface& dst);

  // The build task. stopping is shared: set under mu by cancel and stopBuild,
  // read by the task, which then aborts its download and starts no setup.
  std::atomic<bool> stopping{false};
  // Last, so that it is joined before anything it uses is destroyed.
  std::jthread task;
};

// Why a build root or game folder whose name is not UTF-8 is not taken: saved
// as text, it would name another folder at the next start.
inline constexpr std::string_view notTextName =
    "The folder's name has bytes that are not text; rename it or choose another.";

// Builds the record from the embedded manifest, or from the catalog in all-games mode.
[[nodiscard]] Result<std::unique_ptr<App>> newApp(bool allGames);


} // namespace kestro

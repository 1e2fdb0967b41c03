// Choosing the game folder and the build root in the system's folder dialog.
// The dialog runs on a background task of its own beside the window (in this
// process on Windows, as an outside program elsewhere), which hands its answer
// to the frame loop through `later`.
#include <system_error>
#include <thread>

#include "app.h"
#include "desktop.h"
#include "text.h"

namespace kestro {

namespace {

// The dialog's answer: trimmed, and without trailing separators unless it is a
// single character.
std::string answer(std::string p) {
  p = trim(p);
  if (p.size() > 1) p.erase(p.find_last_not_of("/\\") + 1);
  return p;
}

} // namespace

void App::pickFolder(const std::string& title, std::function<void(std::string)> then) {
  try {
    std::thread([this, title, then = std::move(then)] {
      auto chosen = chooseFolder(title);
      std::string p = chosen ? answer(*chosen) : "";
      if (chosen && p.empty()) return;
      std::lock_guard lock(mu);
      // With no dialog at all, the message line says so, and what would give one.
      if (!chosen) handOver([this, why = chosen.error().text()] { msg = why; });
      else handOver([then, p] { then(p); });
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no dialog: the same as a dialog closed without a choice.
  }
}

void App::chooseGame() {
  pickFolder("The folder " + m.Game.Name + " is installed in", [this](std::string p) {
    p = absolute(p);
    if (!validUtf8(p)) {
      msg = std::string(notTextName);
    } else if (m.isGame(p)) {
      st.Game = p;
      found = "Chosen by you";
      msg.clear();
    } else {
      msg = "That folder has no " + m.filesText() + ". Pick the one the game is installed in.";
    }
  });
}

void App::chooseRoot() {
  pickFolder("Where to build it", [this](std::string p) {
    p = absolute(p);
    if (!validUtf8(p)) {
      msg = std::string(notTextName);
      return;
    }
    st.Root = p;
    msg.clear();
    findLaunchers();
  });
}

} // namespace kestro

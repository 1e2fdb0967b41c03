#include "shell.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "app.h"
#include "os/atomic.h"
#include "commands.h"
#include "desktop.h"
#include "os/fs.h"
#include "text.h"
#include "wildcard.h"

namespace kestro {

namespace fs = std::filesystem;

std::string slug(const std::string& s) {
  std::string out;
  bool gap = false;
  auto put = [&](char c) {
    if (gap && !out.empty()) out += '-';
    gap = false;
    out += c;
  };
  for (std::size_t i = 0; i < s.size();) {
    // A byte that starts no valid UTF-8 sequence is a character of its own.
    const char32_t c = nextChar(s, i);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) put(static_cast<char>(c));
    else if (c >= 'A' && c <= 'Z') put(static_cast<char>(c - 'A' + 'a'));
    // The only characters beyond ASCII whose lower case holds a-z: the Kelvin
    // sign (k) and the capital I with dot above (i and a combining dot).
    else if (c == 0x212A) put('k');
    else if (c == 0x130) {
      put('i');
      gap = true;
    } else gap = true;
  }
  return out;
}

namespace {

// A string value: backslash and line breaks escaped.
std::string escapeString(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// One quoted argument of Exec: ", `, $ and \ escaped inside the quotes and %
// doubled; then the value is escaped as a string, which doubles those
// backslashes again, as the format asks.
std::string execArg(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    if (c == '%') q += '%';
    q += c;
  }
  return escapeString(q + "\"");
}

// The last element of p and the rest.
std::pair<std::string, std::string> splitLast(const std::string& p) {
  fs::path fp = fsPath(p);
  return {pathText(fp.parent_path()), pathText(fp.filename())};
}

} // namespace

std::string desktopEntry(const std::string& name, const std::string& l, const std::string& dir) {
  // Through the shell, as play starts it: the desktop refuses a launcher
  // without the execute bit, and the shell needs none.
  return "[Desktop Entry]\nType=Application\nName=" + escapeString(name) + "\nExec=/bin/sh " + execArg(l) +
         "\nPath=" + escapeString(dir) + "\nTerminal=false\n";
}

void App::play(const std::string& p) {
  auto child = playCommand(p).start();
  if (!child) {
    msg = "Could not start it: " + child.error().text();
    return;
  }
  term::reap(std::move(*child));
}

void App::open(const std::string& path) {
  // The handler may take its time to start (a shell extension, a browser):
  // the frame loop does not wait for it, and a failure comes back through
  // later with the path, so the user can open it by hand.
  try {
    std::thread([this, path] {
      auto opened = openPath(path);
      if (opened) return;
      std::lock_guard lock(mu);
      handOver([this, path, why = opened.error().text()] {
        msg = "Could not open " + path + " (" + why + "); open it yourself.";
      });
    }).detach();
  } catch (const std::system_error&) {
    msg = "Could not open " + path + "; open it yourself.";
  }
}

void App::desktop() {
#ifdef _WIN32
  auto made = makeShortcuts(launchers);
  msg = made ? "The shortcuts are on your desktop." : "Could not make the shortcuts: " + made.error().text();
  return;
#endif

  std::vector<std::string> targets{join(home(), ".local/share/applications")};
  if (auto out = term::Command("xdg-user-dir", {"DESKTOP"}).output()) {
    std::string d = trim(*out);
    if (!d.empty() && isDir(d)) targets.push_back(d);
  }

  for (const std::string& l : launchers) {
    auto [dir, file] = splitLast(l);
    std::string name = file.substr(0, file.rfind('.'));
    std::string text = desktopEntry(name, l, dir);
    for (const std::string& t : targets) {
      makeDirs(t);
      std::string path = join(t, m.name() + "-" + slug(name) + ".desktop");
      if (auto w = writeAtomic(path, text, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
          !w) {
        msg = "Could not make the shortcuts: " + w.error().text();
        return;
      }
    }
  }
  // Only the places really written: there may be no desktop folder.
  msg = targets.size() > 1 ? "The shortcuts are in your applications menu and on the desktop."
                           : "The shortcuts are in your applications menu.";
}

} // namespace kestro

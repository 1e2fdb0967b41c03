// The entry: the command line, the start record, the application record, the
// update check and the window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "app.h"
#include "check.h"
#include "os/args.h"
#include "os/os.h"
#include "log.h"
#include "options.h"
#include "os/signals.h"
#include "settings.h"
#include "ui/window.h"
#include "update.h"

using namespace kestro;

int main(int argc, char** argv) {
  // SIGTERM, SIGINT and SIGHUP close the installer as its window's close
  // button does, also before the window is up.
  closeOnSignals();
  textInUTF8();
  settleTimeZone();
  const std::vector<std::string> argl = programArgs(argc, argv);
  std::vector<std::string> args(argl.begin() + (argl.empty() ? 0 : 1), argl.end());
  auto parsed = parseOptions(args, all);
  if (auto* end = std::get_if<optionsExit>(&parsed)) {
    useParentConsole();
    printText(end->status != 0, end->text);
    return end->status;
  }
  const options& opt = std::get<options>(parsed);
  // An author's check of a manifest or catalog: no log, no window.
  if (!opt.check.empty() || !opt.checkCatalog.empty()) {
    useParentConsole();
    int status = 0;
    if (!opt.check.empty()) status |= checkFile(opt.check, document::manifest, false);
    if (!opt.checkCatalog.empty()) status |= checkFile(opt.checkCatalog, document::catalog, false);
    return status;
  }

  guard();
  note("start %s %s (%s)", argl.empty() ? "" : argl[0].c_str(), std::string(version).c_str(), commit.c_str());

  auto app = newApp(opt.all);
  if (!app) fatal(app.error());
  // The record lives to the end of the process: background tasks hold it.
  App& a = *app->release();
  a.shots = opt.shots;
  // Nothing starts unless the game folder holds the game.
  if (opt.build && !closeAsked()) a.build();

  if (closeAsked()) {
    // Asked to close before the window is up: it never opens.
  } else if (auto run = runWindow(a, [&a] { startUpdateCheck(a); }); !run) {
    fatal(run.error());
  }
  // The window is closed: a build still running is stopped (its download
  // aborted, its setup's tree ended) before the process ends.
  a.stopBuild();

  // Background tasks still running are abandoned: end without tearing down
  // anything under them.
  std::fflush(nullptr);
  std::_Exit(0);
}

/*
 * Ranks the catalog's platforms and turns a chosen game into a loaded manifest. A pick makes two
 * HTTP requests in turn on a detached thread, then queues its result under mu for the frame loop,
 * where App's state changes. The counter picks and the current screen decide whether that result
 * still counts.
 */
#include "picker.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "app.h"
#include "os/fs.h"
#include "http.h"
#include "update.h"

namespace kestro {

std::vector<std::string> platforms(const std::vector<entry>& games) {
  // Most games first; a tie keeps the catalog's order.
  struct count {
    std::string name;
    int games = 0;
    // Position at which the platform was first seen. The sort is not stable, so ties need it:
    // entries A, B, B, C give B, A, C.
    std::size_t first = 0;
  };
  std::vector<count> counts;
  for (const entry& e : games) {
    auto it = std::ranges::find(counts, e.Platform, &count::name);
    if (it == counts.end()) counts.push_back({e.Platform, 1, counts.size()});
    else it->games++;
  }
  std::ranges::sort(counts, [](const count& a, const count& b) {
    return a.games != b.games ? a.games > b.games : a.first < b.first;
  });
  std::vector<std::string> out;
  for (count& c : counts) out.push_back(std::move(c.name));
  return out;
}

Result<std::string> get(const std::string& url) {
  std::string body;
  httpSink sink{.open = {}, .write = [&](std::string_view d) -> Status {
    body.append(d);
    return {};
  }};
  httpOptions opt;
  opt.limit = std::chrono::seconds(20);
  auto reply = get(url, opt, sink);
  if (!reply) return std::unexpected(reply.error());
  if (reply->code != 200) return std::unexpected(Error::make(url + ": " + reply->status));
  return body;
}

Result<released> release(const std::string& repo, std::string_view api, std::string_view raw) {
  auto list = get(std::string(api) + "/repos/" + repo + "/releases?per_page=5");
  if (!list) return std::unexpected(list.error());
  // The first published release, as the update check picks it for no current version.
  std::string tag = newer(*list, "").first;
  if (tag.empty()) return std::unexpected(Error::make(repo + " has no release yet"));
  // The tag from the first reply goes into this address, so the manifest read is the one that
  // release carries.
  auto body = get(std::string(raw) + "/" + repo + "/" + tag + "/launcher/launcher.json");
  if (!body) return std::unexpected(body.error());
  auto m = loadManifest(*body);
  if (!m) return std::unexpected(m.error());
  return released{tag, std::move(*m)};
}

bool built(const std::string& repo) {
  manifest named;
  named.Repo = repo;
  std::string path = join(join(configDir().value_or(""), "kestro-launcher"), named.name() + ".json");
  auto bytes = readFile(path, smallFile);
  // A state file that can't be read or decoded counts as not built.
  if (!bytes) return false;
  state st;
  if (!decodeState(*bytes, st)) return false;
  return !st.Built.empty();
}

void App::toPicker() {
  m = manifest{};
  scr = scrPick;
  msg.clear();
  accent = rgb(0xd0342c);
  if (!games) return;
  isBuilt.assign(games->size(), false);
  // Parallel to games by index, and read afresh on each return to the picker, so a build made in
  // between shows up.
  for (std::size_t i = 0; i < games->size(); ++i) isBuilt[i] = built((*games)[i].Repo);
}

void App::pick(const entry& e, std::string_view api, std::string_view raw) {
  msg = "Getting " + e.Title + "\u2026";
  // If one pick takes number 4 and the next 5, the answer to 4 finds picks at 5 and is dropped.
  std::int64_t n = ++picks;
  // The task outlives this call, so it owns copies of the entry and both hosts; a string_view
  // could dangle by the time the thread reads it.
  auto task = [this, e, n, api = std::string(api), raw = std::string(raw)] {
    auto got = release(e.Repo, api, raw);
    std::lock_guard lock(mu);
    handOver([this, e, n, got = std::move(got)] {
      // A late answer replaces nothing: not a kestro picked since, nor
      // anything shown after the picker, a build least of all.
      if (n != picks || scr != scrPick) return;
      if (!got) {
        msg = "Couldn't get " + e.Title + ": " + got.error().text();
        return;
      }
      commit = got->tag;
      msg.clear();
      load(got->m);
      title = got->m.Title + " \u2014 kestro launcher " + std::string(version);
    });
  };
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& err) {
    msg = "Couldn't get " + e.Title + ": " + err.what();
  }
}

} // namespace kestro

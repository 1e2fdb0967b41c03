#include "update.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <nlohmann/json.hpp>
#include <thread>

#include "app.h"
#include "http.h"

namespace kestro {

announce latest(const std::string& repo, std::string_view version, std::string_view host) {
  std::string url = std::string(host) + "/repos/" + repo + "/releases?per_page=5";
  std::string body;
  bool got = false;  // the reply was a 200
  httpSink sink{
      .open = [&]() -> Status {
        got = true;
        return {};
      },
      .write = [&](std::string_view d) -> Status {
        body.append(d);
        return {};
      },
  };
  httpOptions opt;
  opt.limit = std::chrono::seconds(5);
  // A body that breaks off is still read as far as it came.
  (void)get(url, opt, sink);
  if (!got) return {};
  return newer(body, version);
}

announce newer(std::string_view list, std::string_view version) {
  auto doc = nlohmann::json::parse(list, nullptr, false);
  if (!doc.is_array()) return {};
  for (const auto& r : doc) {
    auto text = [&](const char* key) -> std::string {
      if (!r.is_object()) return "";
      auto it = r.find(key);
      return it != r.end() && it->is_string() ? it->get<std::string>() : "";
    };
    if (r.is_object()) {
      auto d = r.find("draft");
      if (d != r.end() && d->is_boolean() && d->get<bool>()) continue;
    }
    std::string tag = text("tag_name");
    if (tag == version) return {};
    return {tag, text("html_url")};
  }
  return {};
}

bool startUpdateCheck(App& app, std::string_view version, std::string_view host) {
  if (!version.starts_with("v") || !app.shots.empty() || app.games) return false;
  // Detached: the check ends within its time limit, and a run that ends sooner
  // abandons it.
  try {
    std::thread([&app, repo = app.m.Repo, v = std::string(version), h = std::string(host)] {
      auto [tag, url] = latest(repo, v, h);
      std::lock_guard lock(app.mu);
      app.newTag = std::move(tag);
      app.newURL = std::move(url);
      app.wakeLoop();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread: the check stays silent, like any of its failures
  }
  return true;
}

} // namespace kestro

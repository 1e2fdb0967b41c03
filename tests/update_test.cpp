/*
 * Tests the update check at three depths: newer turns a JSON release list and the running version
 * into an announcement, latest fetches that list over HTTP first, and startUpdateCheck runs the
 * check as a task that writes its result into an App. The HTTP tests serve the list from a
 * loopback server in the process, whose address goes in as the last argument. Routes are
 * registered before start(), and the address is taken after it.
 */
#include "update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app.h"
#include "support/server.h"

namespace kestro {
namespace {

using testsupport::loopback;

// The draft stands first, so code that simply took entry 0 would announce v0.2.0. The published
// entry is a prerelease, which must not hide it.
const char* draftFirst = R"([
  {"tag_name": "v0.2.0", "html_url": "https://x/v0.2.0", "draft": true},
  {"tag_name": "v0.1.0", "html_url": "https://x/v0.1.0", "draft": false, "prerelease": true}
])";

TEST(Update, NewerAnnouncesTheFirstPublishedReleaseUnlessItIsThisVersion) {
  struct {
    const char* name;
    std::string list;
    std::string version;
    // An empty announce means there is nothing to tell. It differs from {"", "u"}, where an entry
    // was chosen but its tag was unusable.
    announce want;
  } cases[] = {
      {"draft skipped, same tag", draftFirst, "v0.1.0", {}},
      {"draft skipped, other tag", draftFirst, "v0.0.9", {"v0.1.0", "https://x/v0.1.0"}},
      {"older tag still announced", draftFirst, "v0.2.0", {"v0.1.0", "https://x/v0.1.0"}},
      {"tags compared byte for byte", R"([{"tag_name": "0.1.0", "html_url": "u"}])", "v0.1.0", {"0.1.0", "u"}},
      {"empty version", R"([{"tag_name": "v1", "html_url": "u"}])", "", {"v1", "u"}},
      {"empty version, empty tag", R"([{"html_url": "u"}])", "", {}},
      {"only the first published entry counts",
       R"([{"tag_name": "v0.1.0"}, {"tag_name": "v9", "html_url": "u"}])", "v0.1.0", {}},
      {"five drafts",
       R"([{"tag_name":"a","draft":true},{"tag_name":"b","draft":true},{"tag_name":"c","draft":true},
           {"tag_name":"d","draft":true},{"tag_name":"e","draft":true}])",
       "v0.1.0", {}},
      {"wrong member types leave fields empty",
       R"([{"tag_name": 2, "html_url": "u", "draft": "yes"}])", "v0.1.0", {"", "u"}},
      {"draft of another type is not a draft", R"([{"tag_name": "v2", "html_url": ["u"], "draft": 1}])", "v0.1.0",
       {"v2", ""}},
      {"an entry that is no object is an empty release", R"([7, {"tag_name": "v2"}])", "v0.1.0", {}},
      {"not JSON", "<html>rate limited</html>", "v0.1.0", {}},
      {"not an array", R"({"tag_name": "v2"})", "v0.1.0", {}},
      {"empty list", "[]", "v0.1.0", {}},
      {"cut short", R"([{"tag_name": "v2", "html_url": "u"})", "v0.1.0", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(newer(c.list, c.version), c.want) << c.name;
}

TEST(Update, LatestAsksForFiveReleasesAndIsSilentOnFailures) {
  // Filled in by the request handler, so it is read only after latest has returned.
  std::string query;
  loopback s;
  s.srv->Get("/repos/owner/name/releases", [&](const httplib::Request& q, httplib::Response& r) {
    query = q.get_param_value("per_page");
    r.set_content(draftFirst, "application/json");
  });
  // The body is a good list that would give v0.1.0, so only the 403 status can make the result
  // empty.
  s.srv->Get("/repos/owner/limited/releases",
             [](const httplib::Request&, httplib::Response& r) { r.status = 403; r.set_content(draftFirst, "application/json"); });
  s.srv->Get("/repos/owner/missing/releases", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  s.srv->Get("/repos/owner/html/releases",
             [](const httplib::Request&, httplib::Response& r) { r.set_content("<html></html>", "text/html"); });
  s.start();

  EXPECT_EQ(latest("owner/name", "v0.0.9", s.url()), announce("v0.1.0", "https://x/v0.1.0"));
  EXPECT_EQ(query, "5");
  // Same reply as before, but now the first published tag equals the version.
  EXPECT_EQ(latest("owner/name", "v0.1.0", s.url()), announce());
  for (const char* repo : {"owner/limited", "owner/missing", "owner/html"})
    EXPECT_EQ(latest(repo, "v0.0.9", s.url()), announce()) << repo;
  EXPECT_EQ(latest("owner/name", "v0.0.9", "http://127.0.0.1:" + std::to_string(testsupport::closedPort())),
            announce());
}

TEST(Update, LatestGivesUpAfterFiveSeconds) {
  // Shared between the handler's thread and the test's. Declared before the server, so it outlives
  // it.
  std::atomic<bool> done{false};
  loopback s;
  s.srv->Get("/repos/owner/name/releases", [&](const httplib::Request&, httplib::Response& r) {
    // Holds the reply back for up to 3000 x 10 ms = 30 s. The list sent afterwards would yield
    // v0.1.0, so an empty result shows that latest stopped waiting.
    for (int i = 0; i < 3000 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.set_content(draftFirst, "application/json");
  });
  s.start();
  auto got = latest("owner/name", "v0.0.9", s.url());
  // Releases the handler within about one 10 ms sleep instead of the rest of its 30 s.
  done = true;
  EXPECT_EQ(got, announce());
}

TEST(Update, TheTaskRunsOnlyForOneKestroOutsideScreenshotsAndDevelopmentBuilds) {
  loopback s;
  s.srv->Get("/repos/owner/name/releases",
             [](const httplib::Request&, httplib::Response& r) { r.set_content(draftFirst, "application/json"); });
  s.start();

  struct {
    const char* name;
    std::string version;
    std::string shots;
    bool allGames;
    // What startUpdateCheck must return.
    bool starts;
  } cases[] = {
      {"release build", "v0.0.9", "", false, true},
      {"development build", "0.0.9", "", false, false},
      {"empty version", "", "", false, false},
      {"screenshot mode", "v0.0.9", "/tmp/shots", false, false},
      {"all-games launcher", "v0.0.9", "", true, false},
  };
  for (const auto& c : cases) {
    auto app = std::make_unique<App>();
    app->m.Repo = "owner/name";
    app->shots = c.shots;
    // The list stays empty: its presence alone marks the all-games launcher.
    if (c.allGames) app->games.emplace();
    // Must be an ASSERT: the loop below has no time limit and would wait forever for a task that
    // never started.
    ASSERT_EQ(startUpdateCheck(*app, c.version, s.url()), c.starts) << c.name;
    if (!c.starts) continue;
    // The task's one locked write; it ends right after, so app may go then.
    for (;;) {
      std::lock_guard lock(app->mu);
      // A tag that is no longer empty is the sign that the task has written its result.
      if (!app->newTag.empty()) {
        EXPECT_EQ(app->newTag, "v0.1.0");
        EXPECT_EQ(app->newURL, "https://x/v0.1.0");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

} // namespace
} // namespace kestro

// The all-games picker: the platform tabs, the grid and its built dots, and
// picks against a loopback server standing in for the code-hosting service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "picker.h"
#include "support/env.h"
#include "support/fakebin.h"
#include "support/server.h"
#include "support/ui_fixture.h"

namespace kestro {
namespace {

using testing::Env;
using testing::eventually;
using testing::writeFile;
using testsupport::loopback;

TEST(Platforms, MostEntriesFirstTiesInCatalogOrder) {
  struct Case {
    std::vector<std::string> plats;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}},
      {{"A", "B", "B", "C", "C", "A", "D"}, {"A", "B", "C", "D"}},
      {{"x", "y", "z", "y", "z", "y", "z"}, {"y", "z", "x"}},
      {{"dos", "DOS", "DOS"}, {"DOS", "dos"}},  // names compare exactly
  };
  for (const auto& c : cases) {
    std::vector<entry> games;
    for (const auto& p : c.plats) games.push_back({"o/" + p, p, p});
    EXPECT_EQ(platforms(games), c.want);
  }
}

// The picker over a small catalog, with the configuration folder in a scratch folder.
struct PickerTest : ::testing::Test {
  scratchDir dir;
  Env env;
  std::unique_ptr<App> a = drawingApp(1);
  surface dst = frameFor(1);

  void SetUp() override {
    env.set("HOME", dir / "home");
    env.set("XDG_CONFIG_HOME", dir / "config");
    a->games = std::vector<entry>{
        {"o/alpha", "Alpha", "DOS"},   {"o/bravo", "Bravo", "Win"},     {"o/charlie", "Charlie", "Win"},
        {"o/delta", "Delta", "DOS"},   {"o/echo", "Echo", "Win"},       {"o/foxtrot", "Foxtrot", "Amiga"},
    };
    a->toPicker();
  }
  std::vector<std::array<std::int64_t, 4>> drawnAreas() {
    a->Draw(dst);
    std::vector<std::array<std::int64_t, 4>> out;
    for (const hit& h : a->nextHits) out.push_back(h.r);
    return out;
  }
};

TEST_F(PickerTest, FilterTabsAndGrid) {
  auto areas = drawnAreas();
  // Four filters ("All games", Win, DOS, Amiga), then all six games.
  ASSERT_EQ(areas.size(), 10u);
  auto tab = [&](const std::string& label) { return static_cast<std::int64_t>(a->width(label, 15, 0) + 28); };
  EXPECT_EQ(areas[0], (std::array<std::int64_t, 4>{36, 110, 36 + tab("All games"), 142}));
  std::int64_t winX = static_cast<std::int64_t>(36 + a->width("All games", 15, 0) + 28 + 8);
  EXPECT_EQ(areas[1][0], winX);
  EXPECT_EQ(areas[4], (std::array<std::int64_t, 4>{36, 158, 304, 190}));
  EXPECT_EQ(areas[7], (std::array<std::int64_t, 4>{36, 196, 304, 228}));  // the fourth game starts row two

  // Clicking the Win tab shows only its games, from the top left, in catalog order.
  a->Update();
  clickAt(*a, static_cast<int>(winX + 5), 120);
  EXPECT_EQ(a->plat, "Win");
  a->in.x = a->in.y = -1000;
  areas = drawnAreas();
  ASSERT_EQ(areas.size(), 7u);
  EXPECT_EQ(areas[4], (std::array<std::int64_t, 4>{36, 158, 304, 190}));
  EXPECT_EQ(areas[5], (std::array<std::int64_t, 4>{316, 158, 584, 190}));
  EXPECT_EQ(areas[6], (std::array<std::int64_t, 4>{596, 158, 864, 190}));
  // The chosen tab is the primary one: accent fill beside its label.
  EXPECT_EQ(dst.pixel(static_cast<int>(winX + 3), 126), a->accent);
  EXPECT_EQ(dst.pixel(40, 126), edge);
}

TEST_F(PickerTest, BuiltDotFromStateFiles) {
  writeFile(dir / "config/kestro-launcher/alpha.json", R"({"built": "0123abc"})");
  writeFile(dir / "config/kestro-launcher/bravo.json", R"({"built": ""})");
  writeFile(dir / "config/kestro-launcher/charlie.json", "{broken");
  writeFile(dir / "config/kestro-launcher/delta.json", R"({"root": "/elsewhere", "built": "v1.2.0", "x": 1})");
  writeFile(dir / "config/kestro-launcher/echo.json", R"({"root": 5, "built": "v1.2.0"})");
  a->toPicker();
  EXPECT_EQ(a->isBuilt, (std::vector<bool>{true, false, false, true, false, false}));
  a->Draw(dst);
  EXPECT_EQ(dst.pixel(36 + 14, 158 + 16), good);          // Alpha
  EXPECT_EQ(dst.pixel(316 + 14, 158 + 16), edge);         // Bravo
  EXPECT_EQ(dst.pixel(36 + 14, 196 + 16), good);          // Delta
}

// A service with releases for a few repositories, answering per_page as asked.
struct Service {
  loopback s;
  std::string manifestBody = R"({"title": "Good Game", "repo": "o/good", "accent": "#1e90ff"})";
  Service() {
    auto releases = [](std::vector<std::pair<std::string, bool>> list) {
      return [list](const httplib::Request& q, httplib::Response& r) {
        std::size_t n = q.has_param("per_page") ? std::stoul(q.get_param_value("per_page")) : 30;
        nlohmann::json out = nlohmann::json::array();
        for (std::size_t i = 0; i < list.size() && i < n; ++i)
          out.push_back({{"tag_name", list[i].first}, {"draft", list[i].second}, {"html_url", "https://x/" + list[i].first}});
        r.set_content(out.dump(), "application/json");
      };
    };
    s.srv->Get("/repos/o/good/releases", releases({{"v3.0.0", true}, {"v2.1.0", false}, {"v2.0.0", false}}));
    s.srv->Get("/o/good/v2.1.0/launcher/launcher.json",
               [this](const httplib::Request&, httplib::Response& r) { r.set_content(manifestBody, "application/json"); });
    // Five drafts, then a published sixth that a list of five never shows.
    s.srv->Get("/repos/o/drafts/releases", releases({{"v6", true}, {"v5", true}, {"v4", true}, {"v3", true},
                                                     {"v2", true}, {"v1", false}}));
    s.srv->Get("/repos/o/broken/releases", releases({{"v1", false}}));
    s.srv->Get("/o/broken/v1/launcher/launcher.json",
               [](const httplib::Request&, httplib::Response& r) { r.set_content("{\"title\": 7}", "application/json"); });
    s.start();
  }
};

TEST_F(PickerTest, PickMessages) {
  Service svc;
  std::string host = svc.s.url();
  std::string badJSON = loadManifest("{\"title\": 7}").error().text();
  struct Case {
    entry e;
    std::string msg;
  } cases[] = {
      {{"o/drafts", "Drafty", "DOS"}, "Couldn't get Drafty: o/drafts has no release yet"},
      {{"o/missing", "Missing", "DOS"},
       "Couldn't get Missing: " + host + "/repos/o/missing/releases?per_page=5: 404 Not Found"},
      {{"o/broken", "Broken", "DOS"}, "Couldn't get Broken: " + badJSON},
  };
  for (const auto& c : cases) {
    a->pick(c.e, host, host);
    EXPECT_EQ(a->msg, "Getting " + c.e.Title + "\u2026");
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(a->mu);
      return !a->later.empty();
    }));
    a->Update();
    EXPECT_EQ(a->msg, c.msg);
    EXPECT_EQ(a->scr, scrPick);
  }
}

TEST_F(PickerTest, PickLoadsTheNewestPublishedRelease) {
  Service svc;
  std::string before = commit;
  a->pick({"o/good", "Good Game", "Win"}, svc.s.url(), svc.s.url());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return !a->later.empty();
  }));
  a->Update();
  EXPECT_EQ(a->msg, "");
  EXPECT_EQ(commit, "v2.1.0");
  EXPECT_EQ(a->m.Title, "Good Game");
  EXPECT_EQ(a->title, "Good Game \u2014 kestro launcher " + std::string(version));
  EXPECT_EQ(a->scr, scrStart);
  EXPECT_EQ(a->accent, rgb(0x1e90ff));
  EXPECT_EQ(a->stPath, dir / "config/kestro-launcher/good.json");
  commit = before;

  // Back through the header's "All games": the picker with the default accent and title.
  a->Draw(dst);
  a->Update();
  clickAt(*a, 800, 60);
  EXPECT_EQ(a->scr, scrPick);
  EXPECT_EQ(a->m.Title, "");
  EXPECT_EQ(a->accent, rgb(0xd0342c));
}

TEST(PickerGet, StatusAndConnectionErrors) {
  int port = testsupport::closedPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto r = get(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind(url + ": ", 0), 0u) << r.error().text();
}

} // namespace
} // namespace kestro

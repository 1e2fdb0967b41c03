// The all-games picker: the platform tabs, the grid and its built dots, and
// picks against a loopback server standing in for the code-hosting service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "picker.h"
#include "support/builds.h"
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

// Catalogs longer than the window scroll, whole rows at a time, between the
// filters and the message line; every entry can be brought into view.
TEST_F(PickerTest, LargeCatalogsScroll) {
  for (int count : {40, 5000}) {
    std::vector<entry> games;
    for (int i = 0; i < count; ++i) games.push_back({"o/g" + std::to_string(i), "Game " + std::to_string(i), "Any"});
    a->games = games;
    a->isBuilt.assign(games.size(), false);
    a->pickRow = 0;
    a->msg = "Getting Game 1\u2026";
    std::int64_t rows = (count + 2) / 3, last = rows - 10;
    // Down the list a notch at a time: each row is shown on some frame, ten
    // whole rows at most, none reaching the message line.
    std::vector<bool> seen(static_cast<std::size_t>(rows), false);
    for (std::int64_t before = -1; before != a->pickRow && count < 100;) {
      before = a->pickRow;
      a->Draw(dst);
      std::size_t grid = 0;
      for (const hit& h : a->nextHits) {
        if (h.r[0] >= 864 || h.r[1] < 158) continue;
        ++grid;
        EXPECT_LE(h.r[3], 540);
        seen[static_cast<std::size_t>(a->pickRow + (h.r[1] - 158) / 38)] = true;
      }
      EXPECT_LE(grid, 30u);
      a->in.wheel = -1;
      a->Update();
    }
    if (count < 100) {
      EXPECT_EQ(std::ranges::count(seen, false), 0);
    }
    // The wheel past either end stops there: the last entry on the last row.
    a->in.wheel = -100000;
    a->Update();
    a->Draw(dst);
    EXPECT_EQ(a->pickRow, last);
    double lastX = 36 + 280 * ((count - 1) % 3), lastY = 158 + 38 * 9;
    EXPECT_TRUE(showsButton(dst, lastX, lastY, 268, 32, "Game " + std::to_string(count - 1), false, true)) << count;
    // A click on the bar above its thumb goes up a page.
    a->Update();
    clickAt(*a, 874, 160);
    a->in.x = a->in.y = -1000;
    a->Draw(dst);
    EXPECT_EQ(a->pickRow, std::max<std::int64_t>(0, last - 10));
    EXPECT_NE(dst.pixel(874, 300), bg);  // the bar
    a->in.wheel = 100000;
    a->Update();
    a->Draw(dst);
    EXPECT_EQ(a->pickRow, 0);
    EXPECT_TRUE(showsButton(dst, 36, 158, 268, 32, "Game 0", false, true));
  }
  // A catalog that fits has no bar.
  SetUp();
  a->Draw(dst);
  EXPECT_EQ(dst.pixel(874, 200), bg);
}

// Filters that don't fit one row go on in a second, and the grid below it.
TEST_F(PickerTest, FiltersWrapOntoAnotherRow) {
  std::vector<entry> games;
  for (int i = 0; i < 8; ++i)
    games.push_back({"o/g" + std::to_string(i), "Game", "A platform with a long name " + std::to_string(i)});
  games.push_back({"o/z", "Game", std::string(300, 'P')});
  a->games = games;
  a->isBuilt.assign(games.size(), false);
  a->Draw(dst);
  std::int64_t lowest = 0;
  std::size_t tabs = 0;
  for (const hit& h : a->nextHits) {
    if (h.r[3] - h.r[1] != 32 || h.r[2] - h.r[0] == 268) continue;
    ++tabs;
    EXPECT_GE(h.r[0], 36);
    EXPECT_LE(h.r[2], 864);
    lowest = std::max(lowest, h.r[1]);
  }
  EXPECT_EQ(tabs, 10u);
  EXPECT_GE(lowest, 150);
  // The grid starts 48 below the last row of filters.
  ASSERT_GT(a->nextHits.size(), tabs);
  EXPECT_EQ(a->nextHits[tabs].r[1], lowest + 48);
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
    // A look-up that answers only once the test opens lookUp, and source
    // archives that wait for archive, so a build keeps running.
    auto waitFor = [](std::shared_ptr<std::atomic<bool>> gate) {
      while (!*gate) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    s.srv->Get("/repos/o/slow/releases", [waitFor, gate = lookUp](const httplib::Request&, httplib::Response& r) {
      waitFor(gate);
      r.set_content(R"([{"tag_name": "v9", "draft": false}])", "application/json");
    });
    s.srv->Get("/o/slow/v9/launcher/launcher.json", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(R"({"title": "Slow Game", "repo": "o/slow"})", "application/json");
    });
    s.srv->Get(R"(/tarnquill/.*/archive/.*)", [waitFor, gate = archive](const httplib::Request&, httplib::Response& r) {
      waitFor(gate);
      r.status = 404;
    });
    s.start();
  }
  // Both open when the test ends, so no reply keeps the server from stopping.
  std::shared_ptr<std::atomic<bool>> lookUp = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> archive = std::make_shared<std::atomic<bool>>(false);
  ~Service() { *lookUp = *archive = true; }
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

// A late answer to an older pick changes nothing: neither the kestro picked
// since nor the build started from it.
TEST_F(PickerTest, LateLookUpReplacesNothing) {
  Service svc;
  auto& lookUp = svc.lookUp;
  svc.manifestBody = testing::readFile(std::string(KESTRO_DEMO_DIR) + "/skyward-relay/launcher/launcher.json");
  std::string before = commit;
  auto handed = [&] {
    return eventually([&] {
      std::lock_guard lk(a->mu);
      return !a->later.empty();
    });
  };

  a->pick({"o/slow", "Slow Game", "DOS"}, svc.s.url(), svc.s.url());
  a->pick({"o/good", "Skyward Relay", "Win"}, svc.s.url(), svc.s.url());
  ASSERT_TRUE(handed());
  a->Update();
  ASSERT_EQ(a->m.Title, "Skyward Relay");
  a->st.Game = testing::sampleGame(dir, "game");
  a->st.Root = dir / "root";
  a->web = svc.s.url();
  a->build();
  ASSERT_EQ(a->scr, scrWork);

  *svc.lookUp = true;
  ASSERT_TRUE(handed());
  a->Update();
  EXPECT_EQ(a->scr, scrWork);
  EXPECT_EQ(a->m.Title, "Skyward Relay");
  EXPECT_EQ(commit, "v2.1.0");
  EXPECT_EQ(a->title, "Skyward Relay \u2014 kestro launcher " + std::string(version));
  EXPECT_EQ(a->stPath, dir / "config/kestro-launcher/skyward-relay.json");
  EXPECT_TRUE(a->task.joinable());
  a->stopBuild();
  a->Update();  // the stopped build's end step
  commit = before;

  // Also while the picker stays: an older pick answered after a newer one
  // failed loads nothing and leaves the newer one's message.
  a->toPicker();
  *lookUp = false;
  a->pick({"o/slow", "Slow Game", "DOS"}, svc.s.url(), svc.s.url());
  a->pick({"o/drafts", "Drafty", "DOS"}, svc.s.url(), svc.s.url());
  ASSERT_TRUE(handed());
  a->Update();
  EXPECT_EQ(a->msg, "Couldn't get Drafty: o/drafts has no release yet");
  *lookUp = true;
  ASSERT_TRUE(handed());
  a->Update();
  EXPECT_EQ(a->msg, "Couldn't get Drafty: o/drafts has no release yet");
  EXPECT_EQ(a->scr, scrPick);
  EXPECT_EQ(a->m.Title, "");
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

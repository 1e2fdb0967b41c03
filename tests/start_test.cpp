#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ui/draw.h"
#include "support/scratch_dir.h"
#include "support/ui_fixture.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using area = std::array<std::int64_t, 4>;

// A game folder holding the manifest's files, removed afterwards.
// A folder of its own holding files.
struct gameDir {
  scratchDir scratch;
  fs::path dir = scratch.root;
  explicit gameDir(const std::vector<std::string>& files) {
    for (const auto& f : files) scratch.file(f, "x");
  }
};

manifest relay() {
  manifest m;
  m.Title = "Skyward Relay";
  m.Repo = "tarnquill/skyward-relay";
  m.Game.Name = "Skyward Relay";
  m.Game.Files = {"RELAY.EXE", "RELAY.DAT"};
  return m;
}

std::vector<choice> fourChoices() {
  return {{"gl", "OpenGL renderer", "Fast on most cards"},
          {"vk", "Vulkan renderer", "Newer cards"},
          {"snd", "Sound pack", ""},
          {"hd", "High-resolution textures", "Large download"}};
}

const hit* find(const App& a, area r) {
  for (const hit& h : a.nextHits)
    if (h.r == r) return &h;
  return nullptr;
}

struct StartTest : ::testing::TestWithParam<double> {
  double k = GetParam();
  std::unique_ptr<App> a = drawingApp(k);
  surface dst = frameFor(k);
  gameDir game{{"RELAY.EXE", "RELAY.DAT"}};

  void SetUp() override {
    a->m = relay();
    a->st.Root = "/home/player/kestro";
    a->found = "The folder you chose before";
  }
  color dotColour() { return dst.pixel(static_cast<int>(62 * k), static_cast<int>(167 * k)); }
};

TEST_P(StartTest, GameFound) {
  a->st.Game = game.dir.string();
  a->Draw(dst);
  EXPECT_EQ(dotColour(), good);
  const area main{634, 478, 864, 532};
  ASSERT_NE(find(*a, main), nullptr);
  EXPECT_TRUE(showsButton(dst, 634, 478, 230, 54, "Build my kestro", true, true));
  EXPECT_NE(find(*a, area{674, 162, 844, 202}), nullptr);
  EXPECT_NE(find(*a, area{674, 288, 844, 328}), nullptr);
}

TEST_P(StartTest, GameMissingOrIncomplete) {
  gameDir half{{"RELAY.EXE"}};
  for (std::string dir : {std::string(), half.dir.string()}) {
    a->st.Game = dir;
    a->Draw(dst);
    EXPECT_EQ(dotColour(), warn) << dir;
    EXPECT_EQ(find(*a, area{634, 478, 864, 532}), nullptr) << dir;
    EXPECT_TRUE(showsButton(dst, 634, 478, 230, 54, "Build my kestro", true, false)) << dir;
    // The folder buttons stay usable.
    EXPECT_NE(find(*a, area{674, 162, 844, 202}), nullptr);
  }
}

TEST_P(StartTest, ChoicesLeadToTheChoiceScreen) {
  a->m.Choices = fourChoices();
  a->st.Game = game.dir.string();
  a->Draw(dst);
  EXPECT_TRUE(showsButton(dst, 634, 478, 230, 54, "Choose what to build", true, true));
  a->Update();
  clickAt(*a, static_cast<int>(700 * k), static_cast<int>(500 * k));
  EXPECT_EQ(a->scr, scrChoose);
}

INSTANTIATE_TEST_SUITE_P(Scales, StartTest, ::testing::Values(1.0, 1.5));

// Whether any pixel of the logical band [y0, y1) differs from the background.
bool inked(const surface& dst, double y0, double y1) {
  for (int y = static_cast<int>(y0 * dst.k); y < static_cast<int>(y1 * dst.k); ++y)
    for (int x = 0; x < dst.width(); ++x)
      if (dst.pixel(x, y) != bg) return true;
  return false;
}

TEST(StartNote, ShownForThisSystemOrDefaultOnly) {
  struct Case {
    std::map<std::string, std::string> note;
    bool shown;
  } cases[] = {
      {{{"default", "Takes about ten minutes."}}, true},
      {{{std::string(osName), "Takes a while."}, {"default", ""}}, true},
      {{{"beos", "Takes about ten minutes."}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    auto a = drawingApp(1);
    auto dst = frameFor(1);
    a->m = relay();
    a->m.Note = c.note;
    a->Draw(dst);
    EXPECT_EQ(inked(dst, 376, 470), c.shown);
  }
}

TEST(StartNote, LongNoteWrapsOneLineEvery22Units) {
  auto a = drawingApp(1);
  auto dst = frameFor(1);
  a->m = relay();
  std::string note;
  for (int i = 0; i < 30; ++i) note += "word" + std::to_string(i) + " ";
  a->m.Note = {{"default", note}};
  ASSERT_EQ(a->wrap(note, 15, 0, 828).size(), 2u);
  a->Draw(dst);
  EXPECT_TRUE(inked(dst, 376, 396));
  EXPECT_TRUE(inked(dst, 398, 418));
  EXPECT_FALSE(inked(dst, 420, 470));
}

struct ChooseTest : ::testing::Test {
  std::unique_ptr<App> a = drawingApp(1);
  surface dst = frameFor(1);

  void SetUp() override {
    a->m = relay();
    a->m.Choices = fourChoices();
    a->scr = scrChoose;
  }
  // Draws, then clicks at logical (x, y).
  void click(int x, int y) {
    a->Draw(dst);
    a->Update();
    clickAt(*a, x, y);
    a->in.x = a->in.y = -1000;
  }
  std::vector<std::string> picked() { return a->st.Picked.value_or(std::vector<std::string>{}); }
};

TEST_F(ChooseTest, RowsInThreeColumnsThenButtons) {
  a->Draw(dst);
  ASSERT_EQ(a->nextHits.size(), 6u);  // four rows, Back, Select all; Build is disabled
  EXPECT_EQ(a->nextHits[0].r, (area{36, 180, 302, 236}));
  EXPECT_EQ(a->nextHits[2].r, (area{590, 180, 856, 236}));
  EXPECT_EQ(a->nextHits[3].r, (area{36, 244, 302, 300}));
  EXPECT_EQ(a->nextHits[4].r, (area{36, 518, 196, 558}));
  EXPECT_EQ(a->nextHits[5].r, (area{208, 518, 368, 558}));
  EXPECT_TRUE(showsButton(dst, 664, 510, 200, 54, "Build", true, false));
  EXPECT_TRUE(showsButton(dst, 208, 518, 160, 40, "Select all", false, true));
}

TEST_F(ChooseTest, TogglingKeepsOrder) {
  a->st.Picked = {"gl", "snd", "hd"};
  click(600, 200);  // "Sound pack": ticked, so it goes
  EXPECT_EQ(picked(), (std::vector<std::string>{"gl", "hd"}));
  click(400, 200);  // "Vulkan renderer": not ticked, so it goes last
  EXPECT_EQ(picked(), (std::vector<std::string>{"gl", "hd", "vk"}));
  a->toggle("gl");
  EXPECT_EQ(picked(), (std::vector<std::string>{"hd", "vk"}));
}

TEST_F(ChooseTest, TickBoxAndLabels) {
  a->st.Picked = {"vk"};
  a->Draw(dst);
  // Box corners at (x + 14, y + 17): row 0 unticked, row 1 ticked with a white mark.
  EXPECT_EQ(dst.pixel(36 + 14 + 3, 180 + 17 + 3), edge);
  EXPECT_EQ(dst.pixel(313 + 14 + 3, 180 + 17 + 3), a->accent);
  int whiteish = 0;
  for (int y = 197; y < 219; ++y)
    for (int x = 327; x < 349; ++x) whiteish += dst.pixel(x, y).g > 200;
  EXPECT_GT(whiteish, 15);
  EXPECT_TRUE(showsButton(dst, 664, 510, 200, 54, "Build 1", true, true));
}

TEST_F(ChooseTest, SelectAllThenNone) {
  a->st.Picked = {"old", "hd"};  // "old" is from an earlier manifest
  click(250, 530);
  EXPECT_EQ(picked(), (std::vector<std::string>{"gl", "vk", "snd", "hd"}));
  a->Draw(dst);
  EXPECT_TRUE(showsButton(dst, 208, 518, 160, 40, "Select none", false, true));
  EXPECT_TRUE(showsButton(dst, 664, 510, 200, 54, "Build 4", true, true));
  EXPECT_NE(find(*a, area{664, 510, 864, 564}), nullptr);
  click(250, 530);
  EXPECT_TRUE(a->st.Picked.has_value());
  EXPECT_TRUE(picked().empty());
  a->Draw(dst);
  EXPECT_EQ(find(*a, area{664, 510, 864, 564}), nullptr);
}

TEST_F(ChooseTest, UnknownIdsCountForNothing) {
  a->st.Picked = {"old", "older"};
  a->Draw(dst);
  EXPECT_TRUE(showsButton(dst, 664, 510, 200, 54, "Build", true, false));
  EXPECT_TRUE(showsButton(dst, 208, 518, 160, 40, "Select all", false, true));
}

TEST_F(ChooseTest, BackReturnsToStart) {
  click(100, 530);
  EXPECT_EQ(a->scr, scrStart);
}

TEST_F(ChooseTest, RowUnderTheCursorLightensAndSetsHover) {
  a->in.x = 100;
  a->in.y = 190;
  a->Draw(dst);
  EXPECT_TRUE(a->hover);
  EXPECT_EQ(dst.pixel(290, 230), lighten(panel, 12));
  EXPECT_EQ(dst.pixel(560, 230), panel);
}

TEST_F(ChooseTest, EmptyNoteMovesTheLabelDown) {
  // Row 2 has no note: its label starts 8 units lower than row 0's.
  a->Draw(dst);
  auto top = [&](int x0) {
    for (int y = 180; y < 236; ++y)
      for (int x = x0 + 48; x < x0 + 254; ++x)
        if (dst.pixel(x, y).r > 150) return y;
    return -1;
  };
  EXPECT_EQ(top(590) - top(36), 8);
}

TEST_F(ChooseTest, RowsUnderTheBottomButtonsComeFirst) {
  a->m.Choices.clear();
  for (int i = 0; i < 16; ++i) a->m.Choices.push_back({"c" + std::to_string(i), "Choice " + std::to_string(i), ""});
  click(100, 530);  // row 5, column 0: choice 15, over "Back"
  EXPECT_EQ(picked(), std::vector<std::string>{"c15"});
  EXPECT_EQ(a->scr, scrChoose);
}

} // namespace
} // namespace kestro

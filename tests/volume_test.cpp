// Folders by identity: which folder a path names, and the folders a write at
// a path lands in, whatever links and missing folders the path holds.
#include "os/volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/scratch_dir.h"

namespace kestro {
namespace {

TEST(Volume, TheFoldersAWriteLandsIn) {
  scratchDir dir;
  dir.dir("real/game/deeper");
  dir.file("real/game/file");
  std::filesystem::create_directory_symlink(dir / "real", dir / "linked");
  const std::optional<folderId> game = idOf(dir / "real/game");
  ASSERT_TRUE(game);
  EXPECT_EQ(idOf(dir / "linked/game"), game);
  EXPECT_EQ(idOf(dir / "real/game/file"), std::nullopt) << "a file is no folder";
  EXPECT_EQ(idOf(dir / "real/missing"), std::nullopt);
  const struct {
    std::string at;
    bool inGame;  // a write at `at` lands in the game folder
  } cases[] = {
      {dir / "real/game", true},
      {dir / "real/game/deeper", true},
      {dir / "real/game/missing/more", true},
      {dir / "linked/game/x", true},
      {dir / "linked/../real/game", true},
      {dir / "real/gamex", false},
      {dir / "real", false},
      {dir / "linked", false},
  };
  for (const auto& c : cases) {
    const std::vector<folderId> up = lineage(c.at);
    EXPECT_EQ(std::ranges::find(up, *game) != up.end(), c.inGame) << c.at;
    // Up to the file system's root, each folder once.
    ASSERT_FALSE(up.empty()) << c.at;
    EXPECT_EQ(up.back(), idOf("/")) << c.at;
  }
}

} // namespace
} // namespace kestro

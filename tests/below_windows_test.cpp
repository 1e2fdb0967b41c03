/*
 * Checks, on real folders under the system's temporary directory, that files and folders are put
 * only below an opened destination. Each test opens the destination, fills a staging folder and
 * hands it over to be placed. Results have two layers: the outer one carries an error, the inner
 * bool says whether the path was accepted.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "os/below.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A staging folder holding the file "x", on its way in.
staged onItsWay(below& b, const std::string& data) {
  auto dir = b.stage();
  EXPECT_TRUE(dir) << dir.error().text();
  std::ofstream(dir->path + "/x", std::ios::binary) << data;
  return std::move(*dir);
}

TEST(BelowWindows, MakesFoldersAndPlacesFiles) {
  const fs::path root = fs::temp_directory_path() / "kestro-below-plain";
  // The folder name is fixed, so leftovers of an aborted run would otherwise be found here.
  fs::remove_all(root);
  auto b = openBelow((root / "dest").string());
  ASSERT_TRUE(b) << b.error().text();
  auto made = b->folder("a/b");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(*made);
  EXPECT_TRUE(fs::is_directory(root / "dest" / "a" / "b"));
  std::ofstream(root / "dest" / "old.txt") << "old";
  // Each file's content is its own path, so a mix-up would show. a/b already exists, c/d does not,
  // and old.txt goes from "old" to "old.txt".
  for (const char* rel : {"a/b/f.txt", "c/d/g.txt", "old.txt"}) {
    auto put = b->place(onItsWay(*b, rel), "x", rel);
    ASSERT_TRUE(put) << put.error().text();
    EXPECT_TRUE(*put);
    EXPECT_EQ(readFile(root / "dest" / fs::path(rel)), rel);
  }
  // Held folders can't be removed.
  *b = below();
  fs::remove_all(root);
}

// A link left in the destination, pointing outside it: one at the path being
// written is replaced, one on the way refuses the path.
TEST(BelowWindows, NeverWritesThroughALink) {
  const fs::path root = fs::temp_directory_path() / "kestro-below-links";
  fs::remove_all(root);
  fs::create_directories(root / "outside" / "dir");
  fs::create_directories(root / "dest");
  std::ofstream(root / "outside" / "target.txt") << "outside";
  const fs::path dirLink = root / "dest" / "sub", fileLink = root / "dest" / "a.txt";
  auto isLink = [](const fs::path& p) {
    const DWORD a = GetFileAttributesW(p.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first check a missing path would
    // pass for a link.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  if (!CreateSymbolicLinkW(dirLink.c_str(), (root / "outside" / "dir").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !CreateSymbolicLinkW(fileLink.c_str(), (root / "outside" / "target.txt").c_str(), 0) || !isLink(dirLink) ||
      !isLink(fileLink)) {
    fs::remove_all(root);
    GTEST_SKIP() << "no symbolic links here: Wine 8.0 makes a Unix link that shows as a plain folder or file, "
                    "with no reparse point";
  }
  auto b = openBelow((root / "dest").string());
  ASSERT_TRUE(b) << b.error().text();
  // A refused path is no error: the outer result holds a value, and that value is false.
  auto on = b->place(onItsWay(*b, "x"), "x", "sub/new.txt");
  ASSERT_TRUE(on) << on.error().text();
  EXPECT_FALSE(*on);
  auto deeper = b->folder("sub/x");
  ASSERT_TRUE(deeper) << deeper.error().text();
  EXPECT_FALSE(*deeper);
  auto at = b->place(onItsWay(*b, "from the archive"), "x", "a.txt");
  ASSERT_TRUE(at) << at.error().text();
  EXPECT_TRUE(*at);
  // Reading follows links, so this alone would also pass had the write gone through to target.txt;
  // the checks after it rule that out.
  EXPECT_EQ(readFile(fileLink), "from the archive");
  EXPECT_FALSE(fs::is_symlink(fileLink));
  // Here the link is the last part of the path, so it is replaced. This must follow the refusals
  // above, which need the link in place.
  auto replaced = b->folder("sub");
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_TRUE(*replaced);
  EXPECT_FALSE(fs::is_symlink(dirLink));
  EXPECT_EQ(readFile(root / "outside" / "target.txt"), "outside");
  EXPECT_TRUE(fs::is_empty(root / "outside" / "dir"));
  *b = below();
  fs::remove_all(root);
}

} // namespace
} // namespace kestro

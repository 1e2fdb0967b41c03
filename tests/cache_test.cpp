// Archives kept for the next build: SHA-256 against the standard's examples,
// which revisions count as immutable, keeping and finding an archive, one
// whose bytes changed, and the folder's age and size limits.
#include "cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "os/fs.h"
#include "sha256.h"
#include "support/env.h"
#include "support/scratch_dir.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

std::string hashOf(const std::string& bytes, std::size_t piece) {
  sha256 h;
  for (std::size_t at = 0; at < bytes.size(); at += piece) h.add(std::string_view(bytes).substr(at, piece));
  return h.hex();
}

TEST(Sha256, StandardExamplesInAnyPieces) {
  struct Case {
    std::string bytes;
    std::string hash;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the block it ends in.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(63), std::size_t(64), std::size_t(65),
                              std::max<std::size_t>(c.bytes.size(), 1)})
      EXPECT_EQ(hashOf(c.bytes, piece), c.hash) << "in pieces of " << piece;
  }
}

TEST(Immutable, OnlyFullRevisions) {
  struct Case {
    const char* ref;
    bool immutable;
  };
  const Case cases[] = {
      {"5d0c3a7e9b1f2468ace013579bdf2468ace01357", true},
      {"5D0C3A7E9B1F2468ACE013579BDF2468ACE01357", true},
      {"main", false},
      {"v1.2.0", false},
      {"5d0c3a7", false},                                    // short: may come to name another
      {"5d0c3a7e9b1f2468ace013579bdf2468ace0135", false},   // 39
      {"5d0c3a7e9b1f2468ace013579bdf2468ace013570", false}, // 41
      {"5d0c3a7e9b1f2468ace013579bdf2468ace0135g", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(immutable(c.ref), c.immutable) << c.ref;
}

struct Kept : ::testing::Test {
  scratchDir dir;
  std::string kept = dir / "cache";
  const std::string rev = "5d0c3a7e9b1f2468ace013579bdf2468ace01357";

  // Keeps bytes as the download of repo at rev; where it went.
  std::string keepBytes(const std::string& repo, const std::string& bytes) {
    dir.file("download.zip", bytes);
    sha256 h;
    h.add(bytes);
    auto k = keep(kept, repo, rev, dir / "download.zip", h.hex());
    EXPECT_TRUE(k.has_value());
    return k.value_or("");
  }
  std::vector<std::string> names() {
    std::vector<std::string> n;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fsPath(kept), ec)) n.push_back(pathText(e.path().filename()));
    std::sort(n.begin(), n.end());
    return n;
  }
};

TEST_F(Kept, FoundByRepositoryAndRevisionWhileItsBytesMatch) {
  const std::string at = keepBytes("owner/name", "archive bytes");
  EXPECT_FALSE(fs::exists(fsPath(dir / "download.zip")));
  EXPECT_EQ(findKept(kept, "owner/name", rev), at);
  EXPECT_EQ(readFile(at), "archive bytes");
  EXPECT_EQ(findKept(kept, "owner/other", rev), std::nullopt);
  EXPECT_EQ(findKept(kept, "owner/name", "5d0c3a7e9b1f2468ace013579bdf2468ace01358"), std::nullopt);
  EXPECT_EQ(findKept("", "owner/name", rev), std::nullopt);

  // A newer download of the same revision replaces it.
  const std::string again = keepBytes("owner/name", "other bytes");
  EXPECT_EQ(findKept(kept, "owner/name", rev), again);
  EXPECT_EQ(names().size(), 1u);

  // Bytes changed since: removed, not used.
  testing::writeFile(again, "other bytez");
  EXPECT_EQ(findKept(kept, "owner/name", rev), std::nullopt);
  EXPECT_EQ(names(), std::vector<std::string>{});

  keepBytes("owner/name", "bytes");
  keepBytes("owner/second", "bytes");
  forgetKept(kept, "owner/name", rev);
  EXPECT_EQ(findKept(kept, "owner/name", rev), std::nullopt);
  EXPECT_NE(findKept(kept, "owner/second", rev), std::nullopt);
}

// Nothing older than a week; past 2 GB the oldest go first. Large files are
// sparse: their size counts, not their blocks.
TEST_F(Kept, TrimmedByAgeAndSize) {
  const auto now = fs::file_time_type::clock::now();
  struct File {
    std::string name;
    std::uintmax_t size;
    std::chrono::hours age;
    bool stays;
  };
  const File files[] = {
      {"a-week-and-an-hour.zip", 10, std::chrono::hours(24 * 7 + 1), false},
      {"six-days.zip", 10, std::chrono::hours(24 * 6), true},
      {"oldest-large.zip", 1ull << 30, std::chrono::hours(24 * 6 + 2), false},
      // The folder is within its limit once the oldest is gone.
      {"older-large.zip", 1ull << 30, std::chrono::hours(24 * 6 + 1), true},
      {"newest-large.zip", (1ull << 30) - 100, std::chrono::hours(1), true},
  };
  for (const File& f : files) {
    dir.file("cache/" + f.name);
    fs::resize_file(fsPath(kept + "/" + f.name), f.size);
    fs::last_write_time(fsPath(kept + "/" + f.name), now - f.age);
  }
  trimKept(kept);
  for (const File& f : files) EXPECT_EQ(fs::exists(fsPath(kept + "/" + f.name)), f.stays) << f.name;
}

TEST(KeptDir, InTheUsersCacheFolder) {
  scratchDir dir;
  testing::Env env;
#ifdef _WIN32
  EXPECT_TRUE(keptDir().ends_with("\\kestro-launcher\\cache")) << keptDir();
#else
  env.set("HOME", dir / "home");
  env.set("XDG_CACHE_HOME", dir / "cache");
  EXPECT_EQ(keptDir(), dir / "cache/kestro-launcher");
  // A relative one is ignored, as the base-directory rules say.
  env.set("XDG_CACHE_HOME", "cache");
  EXPECT_EQ(keptDir(), dir / "home/.cache/kestro-launcher");
  env.set("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(keptDir(), dir / "home/.cache/kestro-launcher");
#endif
}

} // namespace
} // namespace kestro

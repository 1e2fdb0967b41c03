#include "fetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "http.h"
#include "os/transient.h"
#include "term/term.h"
#include "support/mounts.h"
#include "support/scratch_dir.h"
#include "support/server.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testsupport::loopback;

// One archive entry: a name as stored, its content and its Unix mode (type
// bits included); a name ending in "/" is added as a folder.
struct zent {
  std::string name;
  std::string data;
  unsigned mode = S_IFREG | 0644;
};

// The archive's bytes, built with libzip as an archiver on Unix would.
std::string makeZip(const std::vector<zent>& entries, zip_int32_t method = ZIP_CM_DEFLATE) {
  scratchDir t;
  std::string path = t.path() + "/a.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& e : entries) {
    zip_int64_t i;
    if (e.name.ends_with('/')) {
      i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      zip_set_file_compression(za, static_cast<zip_uint64_t>(i), method, 0);
    }
    EXPECT_GE(i, 0) << e.name << ": " << zip_strerror(za);
    unsigned mode = e.name.ends_with('/') ? (S_IFDIR | 0755) : e.mode;
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  EXPECT_EQ(zip_close(za), 0);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& p, const std::string& s, unsigned mode = 0644) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << s;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

unsigned modeOf(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every fetch gets a temporary folder of its own, so a stray "kestro-*.zip"
// left by any way out shows.
class Fetch : public ::testing::Test {
 protected:
  scratchDir tmp;  // TMPDIR during the test
  scratchDir work;
  std::string dest = work.path() + "/dest";
  std::string oldTmp;
  bool hadTmp = false;

  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) {
      hadTmp = true;
      oldTmp = t;
    }
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
  }
  void TearDown() override {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.path())) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << left.front();
    if (hadTmp)
      ::setenv("TMPDIR", oldTmp.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // A server that hands out zip at the archive address of owner/name at main.
  static void serveArchive(loopback& s, std::string zip) {
    s.srv->Get("/owner/name/archive/main.zip", [zip](const httplib::Request&, httplib::Response& r) {
      r.set_content(zip, "application/zip");
    });
  }
};

TEST_F(Fetch, UnpacksBelowTheTopFolderWithModesFollowingARedirect) {
  std::string zip = makeZip({
      {"name-main/", ""},
      {"LICENSE", "top level", S_IFREG | 0644},
      {"name-main/src/", ""},
      {"name-main/src/a.c", "int a;\n"},
      {"name-main/run.sh", "#!/bin/sh\n", S_IFREG | 0755},
      {"name-main/secret.txt", "s", S_IFREG | 0600},
      {"name-main/link", "src/a.c", S_IFLNK | 0777},
      {"name-main/bydmode", "", S_IFDIR | 0755},
      {"name-main/deep/er/file.txt", "deep"},
      {"name-main//rooted.txt", "stays inside"},
      {"name-main/keep/replaced.txt", "new"},
  });
  writeFile(dest + "/keep/replaced.txt", "old content, longer than the new", 0600);
  writeFile(dest + "/keep/mine.txt", "the user's");

  loopback s;
  s.srv->Get("/owner/name/archive/main.zip",
             [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/codeload/name-main.zip"); });
  s.srv->Get("/codeload/name-main.zip",
             [zip](const httplib::Request&, httplib::Response& r) { r.set_content(zip, "application/zip"); });
  s.start();

  auto st = fetch("owner/name", "main", dest, s.url());
  ASSERT_TRUE(st) << st.error().text();

  EXPECT_EQ(readFile(dest + "/src/a.c"), "int a;\n");
  EXPECT_EQ(readFile(dest + "/deep/er/file.txt"), "deep");
  EXPECT_EQ(readFile(dest + "/rooted.txt"), "stays inside");
  EXPECT_EQ(readFile(dest + "/keep/replaced.txt"), "new");
  EXPECT_EQ(readFile(dest + "/keep/mine.txt"), "the user's");
  EXPECT_EQ(modeOf(dest + "/run.sh"), 0755u);
  EXPECT_EQ(modeOf(dest + "/secret.txt"), 0644u);
  EXPECT_EQ(modeOf(dest + "/keep/replaced.txt"), 0644u);
  EXPECT_EQ(modeOf(dest + "/src/a.c"), 0644u);
  EXPECT_EQ(modeOf(dest + "/src"), 0755u);
  EXPECT_EQ(modeOf(dest + "/deep/er"), 0755u);
  EXPECT_TRUE(fs::is_directory(dest + "/bydmode"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "/link")));
  EXPECT_FALSE(fs::exists(dest + "/LICENSE"));
  EXPECT_FALSE(fs::exists(work.path() + "/LICENSE"));
  EXPECT_FALSE(fs::exists(dest + "/name-main"));
  for (const auto& e : fs::directory_iterator(dest))
    EXPECT_FALSE(e.path().filename().string().starts_with(".kestro")) << "left behind: " << e.path();
}

// Many files before and after the bad entry, so the threads that write files
// in parallel have to stop exactly there.
TEST_F(Fetch, AnEntryOutsideTheFolderStopsTheUnpacking) {
  for (std::string bad : {"name-main/../evil.txt", "name-main/a/../../evil.txt", "name-main/.."}) {
    SCOPED_TRACE(bad);
    std::vector<zent> entries{{"name-main/", ""}};
    for (int i = 0; i < 40; i++) entries.push_back({"name-main/before/" + std::to_string(i), std::string(5000, 'b')});
    entries.push_back({bad, "x"});
    for (int i = 0; i < 40; i++) entries.push_back({"name-main/after/" + std::to_string(i), "a"});
    loopback s;
    serveArchive(s, makeZip(entries));
    s.start();

    auto st = fetch("owner/name", "main", dest, s.url());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), bad + ": a path outside the folder");
    for (int i = 0; i < 40; i++) EXPECT_EQ(readFile(dest + "/before/" + std::to_string(i)), std::string(5000, 'b'));
    EXPECT_FALSE(fs::exists(dest + "/after"));
    EXPECT_FALSE(fs::exists(work.path() + "/evil.txt"));
    fs::remove_all(dest);
  }
}

TEST_F(Fetch, ReplyErrorsNameTheRepository) {
  loopback s;
  s.srv->Get("/owner/name/archive/gone.zip",
             [](const httplib::Request&, httplib::Response& r) { r.status = 404; r.set_content("no", "text/plain"); });
  s.srv->Get("/owner/name/archive/limited.zip",
             [](const httplib::Request&, httplib::Response& r) { r.status = 403; });
  s.srv->Get("/owner/name/archive/short.zip", [](const httplib::Request&, httplib::Response& r) {
    // Promises more than it sends, then hangs up.
    r.set_content_provider(100000, "application/zip", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("PK\x03\x04 only the start", 20);
      return false;
    });
  });
  s.srv->Get("/owner/name/archive/text.zip",
             [](const httplib::Request&, httplib::Response& r) { r.set_content("not an archive", "text/plain"); });
  s.start();

  struct {
    std::string ref;
    std::string text;  // the whole error text; empty: checked below
  } cases[] = {
      {"gone", "downloading owner/name: 404 Not Found"},
      {"limited", "downloading owner/name: 403 Forbidden"},
  };
  for (const auto& c : cases) {
    auto st = fetch("owner/name", c.ref, dest, s.url());
    ASSERT_FALSE(st) << c.ref;
    EXPECT_EQ(st.error().text(), c.text);
    EXPECT_FALSE(fs::exists(dest)) << c.ref;
  }

  // A body that breaks off: the client's error, kept as the cause.
  auto cut = fetch("owner/name", "short", dest, s.url());
  ASSERT_FALSE(cut);
  ASSERT_NE(cut.error().cause, nullptr);
  EXPECT_EQ(cut.error().text(), "downloading owner/name: " + cut.error().cause->text());
  EXPECT_FALSE(fs::exists(dest));

  // Not a zip: the zip reader's error, as it is.
  auto text = fetch("owner/name", "text", dest, s.url());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().cause, nullptr);
  EXPECT_FALSE(text.error().text().starts_with("downloading")) << text.error().text();
  EXPECT_NE(text.error().text().find("Not a zip archive"), std::string::npos) << text.error().text();
}

TEST_F(Fetch, NoConnectionGivesTheClientsErrorUnwrapped) {
  auto st = fetch("owner/name", "main", dest, "http://127.0.0.1:" + std::to_string(testsupport::closedPort()));
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().text().starts_with("downloading")) << st.error().text();
  EXPECT_EQ(st.error().cause, nullptr);
}

// The temporary folder's own failure is told apart from the build folder's
// and the network's, so the reason can name the temporary folder.
TEST_F(Fetch, ATemporaryFileThatCannotBeMadeIsTheFileSystemsError) {
  loopback s;
  serveArchive(s, makeZip({{"n/", ""}, {"n/a", "a"}}));
  s.start();
  ::setenv("TMPDIR", (tmp.path() + "/missing").c_str(), 1);
  auto st = fetch("owner/name", "main", dest, s.url());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("saving the download: create " + tmp.path() + "/missing/kestro-"))
      << st.error().text();
  EXPECT_TRUE(savingFailed(st.error()));
  ASSERT_NE(systemCause(st.error()), nullptr);
  EXPECT_EQ(systemCause(st.error())->text(), "No such file or directory");
  EXPECT_FALSE(fs::exists(dest));
}

// The game folder may lie in the destination (the build folder's "game"): an
// archive with an entry that would land in it is refused before anything is
// written; one without unpacks beside it.
TEST_F(Fetch, NoEntryLandsInTheGameFolder) {
  const std::string game = dest + "/game";
  const struct {
    const char* what;
    std::vector<zent> entries;
    std::string error;  // empty: unpacks
  } cases[] = {
      {"beside the game", {{"n/a.txt", "a"}, {"n/game/", ""}, {"n/gamex/b.txt", "b"}}, ""},
      {"a file in it", {{"n/a.txt", "a"}, {"n/game/README.md", "theirs"}}, "n/game/README.md"},
      {"deeper in it", {{"n/a.txt", "a"}, {"n/game/data/new/", ""}, {"n/game/data/new/x", "x"}}, "n/game/data/new/"},
      {"a path that cleans to it", {{"n/a.txt", "a"}, {"n/src/../game/x", "x"}}, "n/src/../game/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    writeFile(game + "/README.md", "the game's own");
    std::string zp = work.path() + "/a.zip";
    writeFile(zp, makeZip(c.entries));
    auto st = unzip(zp, dest, game);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().text();
      EXPECT_EQ(readFile(dest + "/gamex/b.txt"), "b");
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error + ": it would land in the game folder");
      EXPECT_TRUE(intoGame(st.error()));
      std::vector<std::string> left;
      for (const auto& e : fs::recursive_directory_iterator(dest)) left.push_back(fs::relative(e.path(), dest).string());
      EXPECT_EQ(left, (std::vector<std::string>{"game", "game/README.md"}));
    }
    EXPECT_EQ(readFile(game + "/README.md"), "the game's own");
  }
}

TEST_F(Fetch, AWorkingCopyIsLeftAloneWithoutARequest) {
  fs::create_directories(dest + "/.git");
  writeFile(dest + "/file.txt", "mine");
  std::atomic<int> hits{0};
  loopback s;
  s.srv->Get(".*", [&](const httplib::Request&, httplib::Response& r) {
    hits++;
    r.status = 404;
  });
  s.start();
  EXPECT_TRUE(fetch("owner/name", "main", dest, s.url()));
  EXPECT_EQ(hits.load(), 0);
  EXPECT_EQ(readFile(dest + "/file.txt"), "mine");
  // A ".git" file is not a working copy.
  std::string other = work.path() + "/other";
  writeFile(other + "/.git", "gitdir: elsewhere");
  EXPECT_FALSE(fetch("owner/name", "main", other, s.url()));
  EXPECT_EQ(hits.load(), 1);
}

// A download of an archive that trickles in until its stop flag is set, run in
// the background; once made, its temporary archive exists.
struct slowDownload {
  std::atomic<bool> stop{false};
  std::atomic<bool> gone{false};
  loopback s;
  std::future<Status> result;

  slowDownload(const std::string& dest, const std::string& tmpDir) {
    std::promise<void> started;
    s.srv->Get("/owner/name/archive/main.zip", [&](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(50'000'000, "application/zip", [&](size_t off, size_t, httplib::DataSink& sink) {
        if (off == 0) {
          sink.write("PK\x03\x04", 4);
          started.set_value();
          return true;
        }
        // Trickle until the client hangs up (or the test is long over).
        for (int i = 0; i < 3000 && !gone; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return sink.write("x", 1);
      });
    });
    s.start();
    result = std::async(std::launch::async, [this, dest] {
      fetchHooks hooks;
      hooks.stop = &stop;
      return fetch("owner/name", "main", dest, s.url(), hooks);
    });
    started.get_future().wait();
    // The body is being copied once the temporary archive exists.
    for (int i = 0; i < 1000 && fs::is_empty(tmpDir); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Status end() {
    stop = true;
    Status st = result.get();
    gone = true;
    return st;
  }
};

TEST_F(Fetch, TheStopFlagAbortsASlowDownload) {
  slowDownload d(dest, tmp.path());
  auto st = d.end();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "downloading owner/name: " + std::string(stoppedText));
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(Fetch, AProgramStartedDuringADownloadDoesNotHoldTheArchive) {
  slowDownload d(dest, tmp.path());
  ASSERT_FALSE(fs::is_empty(tmp.path()));
  auto fds = term::Command("sh", {"-c", "ls -l /proc/$$/fd"}).output();
  (void)d.end();
  ASSERT_TRUE(fds) << fds.error().text();
  EXPECT_EQ(fds->find(tmp.path()), std::string::npos) << *fds;
}

// Big files before the corrupt entry and many small ones after it, so the
// threads that inflate files in parallel run well ahead of it.
TEST_F(Fetch, ACorruptEntryStopsWithTheReadersErrorAndWritesNothingAfterIt) {
  std::vector<zent> entries{{"n/", ""}};
  for (int i = 0; i < 8; i++) entries.push_back({"n/before/" + std::to_string(i), std::string(200000, 'b')});
  entries.push_back({"n/b.txt", "UNIQUE-CONTENT-OF-B"});
  for (int i = 0; i < 60; i++) {
    entries.push_back({"n/after" + std::to_string(i) + "/", ""});
    entries.push_back({"n/after.txt" + std::to_string(i), "a"});
  }
  std::string zip = makeZip(entries, ZIP_CM_STORE);
  auto at = zip.find("UNIQUE-CONTENT-OF-B");
  ASSERT_NE(at, std::string::npos);
  zip[at] = 'X';
  std::string zp = work.path() + "/a.zip";
  writeFile(zp, zip);
  for (int round = 0; round < 5; round++) {
    auto st = unzip(zp, dest);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("n/b.txt: ")) << st.error().text();
    for (int i = 0; i < 8; i++) EXPECT_EQ(readFile(dest + "/before/" + std::to_string(i)), std::string(200000, 'b'));
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(dest))
      if (e.path().filename() != "before") after.push_back(e.path().filename().string());
    EXPECT_TRUE(after.empty()) << after.size() << " items after the failure, such as " << after.front();
    fs::remove_all(dest);
  }
}

// A link left in the destination by an earlier setup, pointing outside it.
TEST_F(Fetch, UnpackingNeverWritesThroughALink) {
  std::string outside = work.path() + "/outside";
  struct {
    const char* what;
    std::string link;    // below dest
    std::string target;  // below outside; a name ending in "/" is a folder
    std::vector<zent> entries;
    std::string error;  // empty: unpacks
  } cases[] = {
      {"a link at a file's path is replaced by the file", "a.txt", "target.txt",
       {{"n/", ""}, {"n/a.txt", "from the archive"}}, ""},
      {"a folder link at a file's path too", "a.txt", "dir/", {{"n/a.txt", "from the archive"}}, ""},
      {"a link at a folder's path is replaced by the folder", "d", "dir/",
       {{"n/d/", ""}, {"n/d/f.txt", "inside"}}, ""},
      {"a folder link on the way", "sub", "dir/", {{"n/ok.txt", "ok"}, {"n/sub/new.txt", "x"}, {"n/z.txt", "z"}},
       "n/sub/new.txt: a path outside the folder"},
      {"a deeper one", "a/b", "dir/", {{"n/a/b/c/new.txt", "x"}}, "n/a/b/c/new.txt: a path outside the folder"},
      {"a file link on the way", "f", "target.txt", {{"n/f/new.txt", "x"}}, "n/f/new.txt: a path outside the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    fs::remove_all(outside);
    fs::create_directories(outside + "/dir");
    writeFile(outside + "/target.txt", "outside");
    fs::create_directories(fs::path(dest + "/" + c.link).parent_path());
    fs::create_symlink(outside + "/" + c.target, dest + "/" + c.link);
    std::string zp = work.path() + "/a.zip";
    writeFile(zp, makeZip(c.entries));

    auto st = unzip(zp, dest);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().text();
      for (const zent& e : c.entries) {
        const std::string p = dest + "/" + e.name.substr(2);
        if (e.name.ends_with('/')) {
          EXPECT_TRUE(fs::is_directory(fs::symlink_status(p))) << p;
        } else {
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
          EXPECT_EQ(readFile(p), e.data);
        }
      }
      EXPECT_TRUE(fs::exists(fs::symlink_status(dest + "/" + c.link)));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
      EXPECT_TRUE(fs::is_symlink(dest + "/" + c.link)) << "the link stays";
      EXPECT_FALSE(fs::exists(dest + "/z.txt")) << "nothing after the refused entry";
    }
    EXPECT_EQ(readFile(outside + "/target.txt"), "outside");
    EXPECT_TRUE(fs::is_empty(outside + "/dir"));
    for (const auto& e : fs::directory_iterator(work.path()))
      EXPECT_TRUE(e.path().filename() == "a.zip" || e.path().filename() == "dest" ||
                  e.path().filename() == "outside")
          << e.path();
  }
}

TEST_F(Fetch, AnEntryThatCleansToTheFolderIsTheFolder) {
  std::string zp = work.path() + "/a.zip";
  writeFile(zp, makeZip({{"n/./", ""}, {"n/a.txt", "a"}, {"n/s/..", ""}, {"n/b/", ""}, {"n/x/../", ""}}));
  auto st = unzip(zp, dest);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(readFile(dest + "/a.txt"), "a");
  EXPECT_TRUE(fs::is_directory(dest + "/b"));
  EXPECT_EQ(modeOf(dest), 0755u);
}

// Each writer has a staging folder of its own, held while it works: every
// way an unpacking ends removes all of them, also when only some could be
// held (the table of held paths nearly full) or none.
TEST_F(Fetch, NoStagingFolderOutlivesAnUnpacking) {
  std::vector<zent> many{{"n/", ""}};
  for (int i = 0; i < 30; i++) many.push_back({"n/f" + std::to_string(i), std::string(3000, 'f')});
  many.push_back({"n/sub/g", "g"});
  std::vector<zent> corrupt = many;
  corrupt.insert(corrupt.begin() + 10, {"n/bad", "UNIQUE-CONTENT-OF-BAD"});
  std::vector<zent> linked = many;
  linked.insert(linked.begin() + 10, {"n/link/x", "x"});
  std::vector<zent> blocked = many;
  blocked.insert(blocked.begin() + 10, {"n/blocker/x", "x"});
  const struct {
    const char* what;
    std::vector<zent> entries;
    int freeHolds;      // -1: as many as the table has
    std::string error;  // how the error begins; empty: unpacks
  } cases[] = {
      {"unpacked", many, -1, ""},
      {"a corrupt entry", corrupt, -1, "n/bad: "},
      {"a link on the way", linked, -1, "n/link/x: a path outside the folder"},
      {"a file where a folder goes", blocked, -1, "mkdir " + dest + "/blocker"},
      {"one writer's folder held, the others not", many, 1, ""},
      {"no folder held", many, 0, "hold "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    fs::create_directories(dest);
    fs::create_directory_symlink(work.path(), dest + "/link");
    writeFile(dest + "/blocker", "a file");
    std::string zip = makeZip(c.entries, ZIP_CM_STORE);
    if (auto at = zip.find("UNIQUE-CONTENT-OF-BAD"); at != std::string::npos) zip[at] = 'X';
    const std::string zp = work.path() + "/a.zip";
    writeFile(zp, zip);
    // Fills the table of held paths but for freeHolds places.
    std::vector<int> taken;
    if (c.freeHolds >= 0) {
      for (int i = 0;; i++) {
        const std::string p = work.path() + "/held" + std::to_string(i);
        writeFile(p, "");
        auto h = hold(p);
        if (!h) break;
        taken.push_back(*h);
      }
      for (int i = 0; i < c.freeHolds && !taken.empty(); i++) {
        letGo(taken.back());
        taken.pop_back();
      }
    }
    auto st = unzip(zp, dest);
    for (int h : taken) letGo(h);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().text();
      for (int i = 0; i < 30; i++) EXPECT_EQ(readFile(dest + "/f" + std::to_string(i)), std::string(3000, 'f'));
      EXPECT_EQ(readFile(dest + "/sub/g"), "g");
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().text().starts_with(c.error)) << st.error().text();
      EXPECT_FALSE(fs::exists(dest + "/sub")) << "a folder of the last entry";
    }
    for (const auto& e : fs::directory_iterator(dest))
      EXPECT_FALSE(e.path().filename().string().starts_with(".kestro")) << "left behind: " << e.path();
  }
}

// Unpacked files are 0644, or 0755 when the archive says they run, whatever
// the umask: one that takes bits a file is made without, or none.
TEST_F(Fetch, UnpackedModesWhateverTheUmask) {
  const std::string zp = work.path() + "/a.zip";
  writeFile(zp, makeZip({{"n/run.sh", "#!/bin/sh\n", S_IFREG | 0755}, {"n/a.txt", "a", S_IFREG | 0600},
                         {"n/sub/b.txt", "b", S_IFREG | 0664}}));
  for (mode_t mask : {0000, 0022, 0077, 0277}) {
    SCOPED_TRACE(mask);
    fs::remove_all(dest);
    const mode_t old = ::umask(mask);
    auto st = unzip(zp, dest);
    ::umask(old);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(modeOf(dest + "/run.sh"), 0755u);
    EXPECT_EQ(modeOf(dest + "/a.txt"), 0644u);
    EXPECT_EQ(modeOf(dest + "/sub/b.txt"), 0644u);
  }
}

// On a drive where case doesn't count (FAT), names that differ only in case
// are one file, and the later entry wins as it would written in order, also
// when the later one is written while the earlier one's writer is still at
// the big files before it.
TEST_F(Fetch, NamesDifferingInCaseOnAFatDriveLeaveTheLaterEntry) {
  auto drive = testing::mounted::fat(work.path() + "/fat.img", work.path() + "/drive");
  if (!drive.skip.empty()) GTEST_SKIP() << drive.skip;
  std::vector<zent> entries;
  for (int i = 0; i < 4; i++) entries.push_back({"n/Dir/big" + std::to_string(i), std::string(1 << 20, 'b')});
  entries.push_back({"n/Dir/x.txt", "earlier"});
  entries.push_back({"n/dir/X.TXT", "later"});
  const std::string zp = work.path() + "/a.zip";
  writeFile(zp, makeZip(entries, ZIP_CM_STORE));
  for (int round = 0; round < 3; round++) {
    const std::string to = drive.at + "/r" + std::to_string(round);
    auto st = unzip(zp, to);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(readFile(to + "/Dir/x.txt"), "later") << "round " << round;
  }
}

// A file where a folder goes, left by an earlier build or written by the
// archive itself before: the error names the folder, at the entry that needs
// it, and what came before stays as it was written.
TEST_F(Fetch, UnzipReportsAFolderItCannotMake) {
  const struct {
    const char* what;
    std::vector<zent> entries;
    bool leftBefore;
  } cases[] = {
      {"left before", {{"n/", ""}, {"n/ok.txt", "ok"}, {"n/blocked/", ""}, {"n/blocked/f", "f"}}, true},
      {"written by the archive", {{"n/ok.txt", "ok"}, {"n/blocked", "a file where a folder goes"}, {"n/blocked/f", "f"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    std::string zp = work.path() + "/a.zip";
    writeFile(zp, makeZip(c.entries));
    if (c.leftBefore) writeFile(dest + "/blocked", "a file where a folder goes");
    auto st = unzip(zp, dest + "/");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("mkdir " + dest + "/blocked")) << st.error().text();
    EXPECT_EQ(readFile(dest + "/ok.txt"), "ok");
    EXPECT_EQ(readFile(dest + "/blocked"), "a file where a folder goes");
  }
}

} // namespace
} // namespace kestro

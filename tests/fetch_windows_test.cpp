// Downloading and unpacking on Windows, against a loopback server: entries
// named with "/" land in folders joined with "\", no written file is left
// read-only (the owner's write bit is always on), and folders outside the ANSI
// code page work.
#include <windows.h>

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "fetch.h"
#include "os/fs.h"
#include "support/env.h"
#include "support/scratch_dir.h"
#include "support/server.h"
#include "os/wide_windows.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

// The whole file at p.
std::string slurp(const fs::path& p) { return testing::readFile(pathText(p)); }

// An archive as an archiver on Unix makes it: names, contents and modes;
// files compressed with method.
std::string makeZip(const std::vector<std::tuple<std::string, std::string, unsigned>>& entries,
                    zip_int32_t method = ZIP_CM_DEFAULT) {
  scratchDir t;
  const fs::path p = t.root / "a.zip";
  int err = 0;
  zip_t* za = zip_open(p.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& [name, data, mode] : entries) {
    zip_int64_t i = name.ends_with('/')
                        ? zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8)
                        : zip_file_add(za, name.c_str(), zip_source_buffer(za, data.data(), data.size(), 0),
                                       ZIP_FL_ENC_UTF_8);
    EXPECT_GE(i, 0) << name;
    if (!name.ends_with('/')) zip_set_file_compression(za, static_cast<zip_uint64_t>(i), method, 0);
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  EXPECT_EQ(zip_close(za), 0);
  return slurp(p);
}

bool readOnly(const fs::path& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

struct FetchWindows : ::testing::Test {
  scratchDir d;
  testsupport::loopback srv;
  std::string zip;
  void SetUp() override {
    srv.srv->Get("/owner/repo/archive/main.zip",
                 [this](const httplib::Request&, httplib::Response& res) { res.set_content(zip, "application/zip"); });
    srv.start();
  }
  void TearDown() override {
    // Read-only files would outlive the scratch folder.
    for (auto& e : fs::recursive_directory_iterator(d.root))
      SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
};

TEST_F(FetchWindows, UnpacksIntoFoldersOutsideTheCodePageAndReplacesReadOnlyFiles) {
  zip = makeZip({
      {"repo-main/", "", 040755},
      {"repo-main/a/b.txt", "bee", 0100644},
      {"repo-main/ro.txt", "fixed", 0100444},
      {"repo-main/run.sh", "#!/bin/sh\n", 0100755},
      {"repo-main/\xc3\x84 \xe6\xb8\xb8\xe6\x88\x8f/c.txt", "see", 0100644},
  });
  const fs::path dest = d.root / L"Bau \u00c4 \u6e38\u620f" / L"repo";
  auto r = fetch("owner/repo", "main", narrow(dest.wstring()), srv.url());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(slurp(dest / L"a" / L"b.txt"), "bee");
  EXPECT_EQ(slurp(dest / L"\u00c4 \u6e38\u620f" / L"c.txt"), "see");
  EXPECT_EQ(slurp(dest / L"ro.txt"), "fixed");
  // Written files keep the owner's write bit, so none is read-only.
  for (const fs::path& f : {dest / L"ro.txt", dest / L"a" / L"b.txt", dest / L"run.sh"})
    EXPECT_FALSE(readOnly(f)) << pathText(f);
  // Unpacking again replaces the files, also one made read-only meanwhile.
  ASSERT_TRUE(SetFileAttributesW((dest / L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  zip = makeZip({{"repo-main/ro.txt", "fixed 2", 0100444}, {"repo-main/a/b.txt", "bee 2", 0100644}});
  r = fetch("owner/repo", "main", narrow(dest.wstring()), srv.url());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(slurp(dest / L"a" / L"b.txt"), "bee 2");
  EXPECT_EQ(slurp(dest / L"ro.txt"), "fixed 2");
  EXPECT_FALSE(readOnly(dest / L"ro.txt"));
}

TEST_F(FetchWindows, EntriesLeavingTheFolderWithEitherSeparatorAreRefused) {
  for (const std::string evil : {"repo-main/../evil.txt", "repo-main/..\\evil.txt", "repo-main/a\\..\\..\\evil.txt"}) {
    SCOPED_TRACE(evil);
    zip = makeZip({{"repo-main/fine.txt", "ok", 0100644}, {evil, "bad", 0100644}});
    const fs::path dest = d.root / L"\u00c4" / L"repo";
    auto r = fetch("owner/repo", "main", narrow(dest.wstring()), srv.url());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), evil + ": a path outside the folder");
    EXPECT_FALSE(fs::exists(d.root / L"\u00c4" / L"evil.txt"));
    EXPECT_EQ(slurp(dest / L"fine.txt"), "ok");
  }
}

// Files are written in their places by several threads, ahead of the order
// in which entries are put in place: after a failed entry, neither the files
// nor the folders made for the entries after it stay, and a file the archive
// wrote where a later entry's folder goes stops it there.
TEST_F(FetchWindows, NothingAfterAFailedEntryStays) {
  std::vector<std::tuple<std::string, std::string, unsigned>> corrupt{{"n/", "", 040755}};
  for (int i = 0; i < 8; i++) corrupt.emplace_back("n/before/" + std::to_string(i), std::string(200000, 'b'), 0100644);
  corrupt.emplace_back("n/b.txt", "UNIQUE-CONTENT-OF-B", 0100644);
  for (int i = 0; i < 60; i++) {
    corrupt.emplace_back("n/after" + std::to_string(i) + "/", "", 040755);
    corrupt.emplace_back("n/after.txt" + std::to_string(i), "a", 0100644);
  }
  std::string bad = makeZip(corrupt, ZIP_CM_STORE);
  bad[bad.find("UNIQUE-CONTENT-OF-B")] = 'X';
  const struct {
    const char* what;
    std::string zip;
    std::string error;  // how it begins
  } cases[] = {
      {"a corrupt entry", bad, "n/b.txt: "},
      {"a file where a later folder goes",
       makeZip({{"n/ok.txt", "ok", 0100644}, {"n/before", "a file", 0100644}, {"n/before/f", "f", 0100644}}),
       "mkdir "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = d.root / L"Ä repo";
    fs::remove_all(dest);
    const fs::path zp = d.root / L"a.zip";
    std::ofstream(zp, std::ios::binary) << c.zip;
    auto r = unzip(narrow(zp.wstring()), narrow(dest.wstring()));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dest))
      if (e.path().filename() != L"before" && e.path().filename() != L"ok.txt") left.push_back(pathText(e.path()));
    EXPECT_TRUE(left.empty()) << left.size() << " items after the failure, such as " << left.front();
  }
}

// Names that differ only in case are one file here: the later entry wins as
// it would written in order, also when its writer is ahead of the earlier
// one's, which is still at the big files before it.
TEST_F(FetchWindows, NamesDifferingInCaseLeaveTheLaterEntry) {
  std::vector<std::tuple<std::string, std::string, unsigned>> entries;
  for (int i = 0; i < 4; i++) entries.emplace_back("n/Dir/big" + std::to_string(i), std::string(1 << 20, 'b'), 0100644);
  entries.emplace_back("n/Dir/x.txt", "earlier", 0100644);
  entries.emplace_back("n/dir/X.TXT", "later", 0100644);
  const fs::path zp = d.root / L"a.zip";
  std::ofstream(zp, std::ios::binary) << makeZip(entries, ZIP_CM_STORE);
  for (int round = 0; round < 3; round++) {
    const fs::path dest = d.root / ("r" + std::to_string(round));
    auto r = unzip(narrow(zp.wstring()), narrow(dest.wstring()));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(slurp(dest / L"Dir" / L"x.txt"), "later") << "round " << round;
  }
}

// Entries written by several threads and put in place in order by this one,
// over and over, with threads started and ended for each archive: a wake-up
// lost between them stalls unpacking for ever (so each fetch has a minute
// before the test gives up on the whole process), and memory freed twice at a
// thread's end corrupts what is written.
TEST_F(FetchWindows, UnpackingAgainAndAgainNeitherStallsNorCorrupts) {
  zip = makeZip({{"repo-main/", "", 040755},
                 {"repo-main/a.txt", std::string(20000, 'a'), 0100644},
                 {"repo-main/b/", "", 040755},
                 {"repo-main/b/c.txt", std::string(20000, 'c'), 0100644},
                 {"repo-main/d.txt", "d", 0100644}});
  const fs::path dest = d.root / L"repo";
  for (int round = 0; round < 500; round++) {
    auto f = std::async(std::launch::async, [&] { return fetch("owner/repo", "main", narrow(dest.wstring()), srv.url()); });
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "unpacking stalled in round " << round;
      std::fflush(stdout);
      std::_Exit(1);
    }
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(slurp(dest / L"a.txt"), std::string(20000, 'a')) << "round " << round;
    ASSERT_EQ(slurp(dest / L"b" / L"c.txt"), std::string(20000, 'c')) << "round " << round;
    ASSERT_EQ(slurp(dest / L"d.txt"), "d") << "round " << round;
  }
}

} // namespace
} // namespace kestro

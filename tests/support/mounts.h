// Test helper (Linux): file systems mounted for one test, as the user's
// machines have them, and unmounted when the value goes, on every way out of
// the test: a tmpfs (small, full, noexec), a second path to a folder (a bind
// mount, read-only if asked) and a FAT drive (an image made with mkfs.vfat,
// mounted through FUSE by fusefat). Only root may mount: skip says why a
// mount could not be made, for GTEST_SKIP.
#pragma once
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

namespace kestro::testing {

struct mounted {
  std::string at;
  std::string skip;  // why nothing is mounted at `at`; empty when mounted

  mounted() = default;
  mounted(mounted&& o) noexcept : at(std::move(o.at)), skip(std::exchange(o.skip, "moved")) {}
  mounted& operator=(mounted&&) = delete;
  ~mounted() {
    // Detached, so a file a test left open can't keep it.
    if (skip.empty()) ::umount2(at.c_str(), MNT_DETACH);
  }

  // A tmpfs at `at` (made when missing) with the mount flags and options.
  static mounted tmpfs(const std::string& at, unsigned long flags, const std::string& options) {
    return made(at, [&] { return ::mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) == 0; });
  }

  // The folder from, reached at `at` too; read-only there when asked.
  static mounted bind(const std::string& from, const std::string& at, bool readOnly = false) {
    return made(at, [&] {
      if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
      if (readOnly && ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(at.c_str(), MNT_DETACH);
        return false;
      }
      return true;
    });
  }

  // A FAT drive of 32 MB at `at`, its image in the file image. fusefat gives
  // each folder a fixed inode (use_ino) as the kernel's vfat does: a name in
  // other letters reaches the same folder, and the same inode.
  static mounted fat(const std::string& image, const std::string& at) {
    if (std::system("command -v mkfs.vfat fusefat >/dev/null") != 0) {
      mounted m;
      m.at = at;
      m.skip = "mkfs.vfat and fusefat are needed (scripts/deps test installs them)";
      return m;
    }
    return made(at, [&] {
      std::filesystem::remove(image);
      const std::string q = "'" + image + "' '" + at + "'";
      return std::system(("mkfs.vfat -C '" + image + "' 32768 >/dev/null").c_str()) == 0 &&
             std::system(("fusefat -o rw+,use_ino " + q + " >/dev/null 2>&1").c_str()) == 0;
    });
  }

 private:
  template <class F>
  static mounted made(const std::string& at, F mount) {
    mounted m;
    m.at = at;
    std::filesystem::create_directories(at);
    if (::geteuid() != 0)
      m.skip = "mounting a file system needs root";
    else if (!mount())
      m.skip = "this machine can't mount it here";
    return m;
  }
};

// Fills the file system that holds the folder at with one file, filler.
inline void fill(const std::string& at) {
  std::FILE* f = std::fopen((at + "/filler").c_str(), "w");
  std::string block(4096, 'f');
  while (f != nullptr && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  if (f != nullptr) std::fclose(f);
}

} // namespace kestro::testing

// Fuzz target: any bytes as a source archive, unpacked into a fresh folder.
// Whatever the archive holds, nothing is created beside that folder, and every
// path created in it is an entry of the archive (without its top folder) or a
// folder on the way to one: no stray or temporary file is left.
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "fetch.h"

namespace fs = std::filesystem;

namespace {

// The paths the archive may create below dest: each entry's path without its
// first element, cleaned, and every folder above it.
std::set<fs::path> allowed(const std::string& zipPath, const fs::path& dest) {
  std::set<fs::path> out;
  int err = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
  if (za == nullptr) return out;
  for (zip_int64_t i = 0, n = zip_get_num_entries(za, 0); i < n; i++) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) continue;
    std::string name = raw;
    std::size_t slash = name.find('/');
    if (slash == std::string::npos) continue;
    // Joined as text: a rest that begins with "/" stays below dest, as unzip has it.
    for (fs::path p = fs::path(dest.string() + "/" + name.substr(slash + 1)).lexically_normal(); p.string().size() > dest.string().size();
         p = p.parent_path()) {
      std::string s = p.string();
      while (s.size() > 1 && s.back() == '/') s.pop_back();
      out.insert(s);
    }
  }
  zip_discard(za);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path base = [] {
    std::random_device rd;
    fs::path b = fs::temp_directory_path() / ("kestro-fuzz-" + std::to_string(rd()));
    fs::create_directories(b);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(base, ec);
    });
    return b;
  }();
  const fs::path root = base / "run";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "dest");
  const std::string zipPath = (root / "in.zip").string();
  std::ofstream(zipPath, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  // Archives that declare much data only cost time; the fuzzer is after paths.
  int err = 0;
  if (zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, &err)) {
    zip_uint64_t total = 0;
    zip_stat_t st;
    for (zip_int64_t i = 0, n = zip_get_num_entries(za, 0); i < n; i++)
      if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) total += st.size;
    zip_discard(za);
    if (total > (8u << 20)) return 0;
  }

  const fs::path dest = root / "dest";
  (void)kestro::unzip(zipPath, dest.string());

  for (const auto& e : fs::directory_iterator(base))
    if (e.path() != root) std::abort();
  for (const auto& e : fs::directory_iterator(root))
    if (e.path() != dest && e.path() != fs::path(zipPath)) std::abort();
  const std::set<fs::path> ok = allowed(zipPath, dest);
  for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it)
    if (!ok.contains(it->path())) std::abort();
  return 0;
}

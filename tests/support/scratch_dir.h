// A fresh folder for one test, removed with everything in it afterwards. Uses
// std::filesystem only, so the Windows tests can use it under Wine.
#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace kestro {

struct scratchDir {
  std::filesystem::path root;

  scratchDir() {
    std::random_device rd;
    root = std::filesystem::temp_directory_path() / ("kestro-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root);
  }
  ~scratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  scratchDir(const scratchDir&) = delete;
  scratchDir& operator=(const scratchDir&) = delete;

  // The UTF-8 text of root joined with rel ("" for root itself).
  std::string path(const std::string& rel = "") const {
    auto u8 = (rel.empty() ? root : root / std::u8string(rel.begin(), rel.end())).u8string();
    return std::string(u8.begin(), u8.end());
  }
  // Makes the file rel with its parent folders.
  void file(const std::string& rel, const std::string& text = "") const {
    const std::filesystem::path p = root / std::u8string(rel.begin(), rel.end());
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // root joined with rel, as text.
  std::string operator/(const std::string& rel) const { return path(rel); }
  std::string str() const { return path(); }
  // Makes the folder rel with its parents.
  void dir(const std::string& rel) const {
    std::filesystem::create_directories(root / std::u8string(rel.begin(), rel.end()));
  }
};

} // namespace kestro

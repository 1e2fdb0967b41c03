// Folders and files below one root folder, reached without following a link
// that stands below it: unpacking never writes through a link that an earlier
// setup left in the build folder. A link at the path being made is replaced;
// a link on the way to it refuses the path. Each folder on the way is held
// open while the walk goes on, so it can't be swapped for a link meanwhile.
// below_posix.cpp and below_windows.cpp implement it for each system.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "os/error.h"

namespace kestro {

// An open root folder. It keeps the last folder reached below it open, since
// the files of one folder mostly come one after another.
struct below {
  struct Impl;
  std::unique_ptr<Impl> impl;

  below();
  below(below&&) noexcept;
  below& operator=(below&&) noexcept;
  ~below();

  // Makes the folder rel ("/"-separated below the root, "" for the root
  // itself) with its missing parents, mode 0755; a link standing at rel is
  // replaced by the folder. False when a link stands on the way to it.
  [[nodiscard]] Result<bool> folder(std::string_view rel);
  // Moves the file from (on the root's file system) to rel, replacing a file
  // or link standing there; its folder is made as folder makes it. False when
  // a link stands on the way.
  [[nodiscard]] Result<bool> place(const std::string& from, std::string_view rel);
  // Makes a fresh hidden folder directly in the root, for files on their way
  // in; its path.
  [[nodiscard]] Result<std::string> stage();
};

// Opens the folder root, making it and its missing parents (mode 0755). Links
// in root's own path are followed: the root is the caller's choice.
[[nodiscard]] Result<below> openBelow(const std::string& root);

} // namespace kestro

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
#include <vector>

#include "os/error.h"

namespace kestro {

// A hidden folder directly in the root for files on their way in, held open:
// files are made in it and moved out of it by name, with no walk of the
// whole path each time.
struct staged {
  struct Impl;
  std::unique_ptr<Impl> impl;
  std::string path;  // the folder's own path, to hold and remove it

  staged();
  staged(staged&&) noexcept;
  staged& operator=(staged&&) noexcept;
  ~staged();

  // Creates the new file name in the folder for writing, with the mode bits
  // perm whatever the umask (a drive without modes keeps its own); a raw
  // descriptor (rawfile.h), or -1 with errno.
  int create(const std::string& name, unsigned perm) const;
};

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
  // Moves the file name out of the staging folder from to rel, replacing a
  // file or link standing there; its folder is made as folder makes it. False
  // when a link stands on the way.
  [[nodiscard]] Result<bool> place(const staged& from, const std::string& name, std::string_view rel);
  // Makes a fresh staging folder directly in the root. Each thread that
  // writes files gets its own, so that they don't wait on one folder's lock.
  [[nodiscard]] Result<staged> stage();

  // Writing a file straight into its place, where nothing stands yet, saves
  // the move out of a staging folder. For that the folders are made ahead:
  // ahead makes the folder rel with its missing parents, and appends each
  // folder it made to made. It never replaces or passes a link, nor passes
  // anything but a folder: then, or on any failure, false, and that folder
  // is left to folder().
  [[nodiscard]] bool ahead(std::string_view rel, std::vector<std::string>& made);
  // Creates the new file rel for writing, with the mode bits perm whatever
  // the umask, when its folder stands and nothing stands at rel; a raw
  // descriptor, or -1 when the file is to go through a staging folder.
  int createInPlace(std::string_view rel, unsigned perm);
  // Removes a file or an empty folder that the unpacking made at rel.
  void removeMade(std::string_view rel, bool folder);
};

// Opens the folder root, making it and its missing parents (mode 0755). Links
// in root's own path are followed: the root is the caller's choice.
[[nodiscard]] Result<below> openBelow(const std::string& root);

} // namespace kestro

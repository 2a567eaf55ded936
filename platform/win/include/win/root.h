// The root folder that holds the whole simulated Windows, and the state files in it.
// PROSKET_WIN_ROOT names the root (default: the per-user data folder's "winroot").
// Drives live in "drive_<letter>", network shares in "unc/<server>/<share>"; every
// other kind of state (attributes, drive map, free-space overrides, and what later
// parts of the layer add) is a file directly under the root.
#pragma once

#include <string>
#include <string_view>

namespace win {

// State files under the root.
inline constexpr const char* kDriveMapFile = "drives.txt";        // "D=relative/folder" per line
inline constexpr const char* kFreeSpaceFile = "freespace.txt";    // "C=bytes" per line
inline constexpr const char* kAttributesFile = "attributes.txt";  // "<host path>\t<hex attributes>"

// The root folder's host path, without a trailing '/'.
std::string rootPath();

// A state file (or folder) directly under the root.
std::string rootFile(std::string_view name);

// Creates the root, the system drive and the user's temporary folder when missing.
void ensureRoot();

// A fresh root for one test: a new folder under the host's temporary folder that
// PROSKET_WIN_ROOT names while the object lives; removed with everything in it after.
class ScopedRoot {
 public:
  ScopedRoot();
  ~ScopedRoot();
  ScopedRoot(const ScopedRoot&) = delete;
  ScopedRoot& operator=(const ScopedRoot&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace win

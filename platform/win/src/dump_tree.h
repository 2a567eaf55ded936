// The entries a state dump lists: every drive (drive_<letter> folders and the drive
// map's folders) and every share under a root, walked without following any link; a
// link is listed as itself.
#pragma once

#include <string>
#include <vector>

namespace win {

struct DumpEntry {
  std::string rel;          // the host path relative to the root
  std::string windowsName;  // "C:\A\b.txt", "D:\x", "\\srv\share\x"
};

// In order of their root-relative paths.
std::vector<DumpEntry> dumpTree(const std::string& root);

}  // namespace win

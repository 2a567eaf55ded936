// Mapping of Windows paths onto the host under the root. "X:\..." lies in
// <root>/drive_x/... (or where the drive map points, always inside the root) and
// "\\server\share\..." in <root>/unc/server/share/.... Each component is resolved
// ignoring case; a component that does not exist keeps the case it is given, so a
// new file keeps the case it was created with. "." and ".." are resolved on the text
// first, as Windows does, so no path reaches above its drive or share.
//
// Links are followed one at a time from the root down (the drive or share folder,
// the drive map's folder, every later component) and must stay inside the root: a
// link that leads out of it, or nowhere, gives ERROR_ACCESS_DENIED. The host path
// that comes out holds no link below the root except, perhaps, its last component.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace win {

struct MappedPath {
  DWORD error = 0;          // Win32 error when the path cannot be mapped at all
  std::string windowsPath;  // the full, normalised Windows path ("C:\A\b.txt")
  std::string host;         // the host path of the entry (a link that ends the path stays a link)
  std::string resolved;     // where its content lives: a final link followed, else the host path
  bool exists = false;      // the host path exists (a link counts, followed or not)
  bool parentExists = false;
  bool isRoot = false;  // a drive or share root
  // What the mapping saw on its way, so that callers need not look again: the entry's
  // lstat when it exists, and whether the folder a missing last entry goes in is one.
  bool hostStatKnown = false;
  struct stat hostStat = {};
  bool parentIsFolder = false;
};

// The full Windows path of a path as GetFullPathName makes it (UTF-8), or a Win32
// error: relative paths start at the current directory, separators become '\',
// "." and ".." are resolved, trailing dots and blanks of components are dropped.
DWORD fullWindowsPath(std::string_view path, std::string& out, bool allowWildcards = false);

MappedPath mapPath(std::string_view windowsPath);
MappedPath mapPath(const WCHAR* windowsPath);

// Opens what a mapped path names (its resolved path) without following a link there,
// so that a link made after the mapping cannot send a creation out of the root; such
// a link fails with EACCES.
int openMapped(const MappedPath& m, int flags, mode_t mode = 0644);

// The drive map under a root, first line of a letter first: the letter (lower case)
// and its folder relative to the root, empty when that folder would leave the root.
struct DriveMapping {
  char letter;
  std::string folder;
};
std::vector<DriveMapping> readDriveMap(const std::string& root);

// The Windows path of a host path under the root; empty when it is not in a drive or share.
std::string windowsPathOfHost(std::string_view hostPath);

// The host path relative to the root (the key of per-file state), empty outside it.
std::string rootRelative(std::string_view hostPath);

// The process's current directory (initially PROSKET_WIN_CWD, else "C:\").
std::string currentDirectory();
bool setCurrentDirectory(std::string_view windowsPath);

}  // namespace win

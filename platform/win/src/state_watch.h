// Versions of the layer's state files, so that the drive map, the fault list and the
// stored attributes are read and parsed again only after they changed. A version
// moves on every change the kernel reports for the file's name in its folder, by
// this process or any other, before the next question; a caller that keeps what it
// parsed together with the version it read it under is never stale.
#pragma once

#include <cstdint>
#include <string>

namespace win {

// The version of the file at a host path; 0 when changes to it cannot be watched
// (the caller reads the file each time). `folderVersion`, when given, receives the
// version of the folder the file is in (see below), asked at the same moment.
uint64_t stateFileVersion(const std::string& path, uint64_t* folderVersion = nullptr);

// A version for the folder itself: it moves when the folder is removed or moved.
uint64_t stateFolderVersion(const std::string& folder);

// The whole state file as readStateFile gives it, from memory while its version holds.
bool readStateFileCached(const std::string& path, std::string& text);

}  // namespace win

// Per-file attributes (read-only, hidden, system, archive...) that the host file
// system has no room for. They live in the root's attribute file, keyed by the host
// path under the root, and follow renames and deletions made through the layer.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>

#include "win/types.h"

namespace win {

// The attributes stored for a host path; false when none are stored.
bool storedAttributes(const std::string& hostPath, DWORD& attributes);
// Stores attributes for a host path (directory and link bits are not stored).
void storeAttributes(const std::string& hostPath, DWORD attributes);
// Moves the attributes of a path and of everything under it to a new path.
void moveAttributes(const std::string& fromHost, const std::string& toHost);
// Forgets the attributes of a path and of everything under it.
void dropAttributes(const std::string& hostPath);
// Every stored entry, keyed by root-relative host path.
std::map<std::string, DWORD> allAttributes();

// The attributes Windows reports for an existing host path (lstat based), or
// INVALID_FILE_ATTRIBUTES.
DWORD hostAttributes(const std::string& hostPath);
// The same, with the entry's lstat as the caller has it already.
DWORD hostAttributes(const std::string& hostPath, const struct stat& known);

}  // namespace win

// The names of host folders the path mapping searched for a name in another case,
// kept so that looking up a missing name does not read the folder each time. Every
// change to an indexed folder, by this process or any other, reaches the index
// through the kernel's change notification before the next lookup, so an index is
// never stale; where notification is not available the caller reads the folder.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace win {

enum class IndexAnswer { Found, Absent, Unknown };

// Looks up a name ignoring ASCII case in a host folder; on Found, `found` is the
// entry's own name (the lowest in byte order when several differ only in case).
// `known`, when given, is the folder's stat as the caller just took it; `trusted`
// says the folder was reached through resolveIndexedFolders in the same walk.
IndexAnswer lookupFolderIndex(const std::string& folder, const std::string& name, std::string& found,
                              const struct stat* known = nullptr, bool trusted = false);

// How many of the names, from a host folder down, are folders (not links) as the
// index knows them; their own names are appended to `found`. The first `exact` names
// must match exactly, the others ignoring case as above. 0 when nothing is known.
size_t resolveIndexedFolders(const std::string& start, const std::vector<std::string>& names, size_t exact,
                             std::vector<std::string>& found);

}  // namespace win

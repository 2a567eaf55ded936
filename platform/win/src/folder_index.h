// The names of host folders the path mapping searched for a name in another case,
// kept so that looking up a missing name does not read the folder each time. Every
// change to an indexed folder, by this process or any other, reaches the index
// through the kernel's change notification before the next lookup, so an index is
// never stale; where notification is not available the caller reads the folder.
#pragma once

#include <sys/stat.h>

#include <cstdint>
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

// The version of a file in a host folder: it moves on every change the kernel reports
// for the name there; 0 when it cannot be watched. `folderVersion`, when given, gets
// the folder's own, which moves when the folder is removed or moved.
uint64_t indexedFileVersion(const std::string& folder, const std::string& name, uint64_t* folderVersion);

// One look at the index for a path: a state file's version in the root, the leading
// folders as resolveIndexedFolders finds them and, when all of them are, the last
// name of the path in the last folder.
struct IndexedWalk {
  uint64_t fileVersion = 0, rootVersion = 0;
  size_t resolved = 0;
  std::vector<std::string> found;
  IndexAnswer last = IndexAnswer::Unknown;
  std::string lastFound;
};
void walkIndexedFolders(const std::string& root, const std::string& stateFile, const std::vector<std::string>& names,
                        size_t exact, const std::string* last, IndexedWalk& out);

// While one is alive on a thread, the index takes in the kernel's change reports at
// its first question only: the questions of one layer call see the state as it was
// when the call began, at the cost of one read. Only for stretches that change
// nothing themselves (a change made inside would not be seen inside).
class IndexLook {
 public:
  IndexLook();
  ~IndexLook() { end(); }
  IndexLook(const IndexLook&) = delete;
  IndexLook& operator=(const IndexLook&) = delete;
  void end();

 private:
  bool active_ = true;
};

}  // namespace win

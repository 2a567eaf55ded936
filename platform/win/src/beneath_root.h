// Host paths under the root changed one folder at a time: each folder from the root
// down is opened with O_NOFOLLOW|O_DIRECTORY and the entry itself is reached from the
// folder that holds it. A mapped path holds no link below the root but, perhaps, its
// last entry, so a folder swapped for a link after the mapping (by another process, a
// moment later) fails the call with EACCES instead of sending it out of the root.
#pragma once

#include <sys/types.h>

#include <string>

namespace win {

// The folder that holds a host path's last entry, open; fd() is -1 and errno tells
// why when it cannot be reached (EACCES: outside the root or through a link).
class FolderBeneathRoot {
 public:
  explicit FolderBeneathRoot(const std::string& hostPath);
  ~FolderBeneathRoot();
  FolderBeneathRoot(const FolderBeneathRoot&) = delete;
  FolderBeneathRoot& operator=(const FolderBeneathRoot&) = delete;

  int fd() const { return fd_; }
  const char* name() const { return name_.c_str(); }

 private:
  int fd_ = -1;
  std::string name_;
};

// open(2) of the entry without following a link there (ELOOP becomes EACCES).
int openBeneathRoot(const std::string& hostPath, int flags, mode_t mode = 0644);
// mkdir(2), unlink(2) or rmdir(2) (folder), rename(2) or renameat2(2) with flags:
// 0, or -1 and errno.
int makeFolderBeneathRoot(const std::string& hostPath, mode_t mode = 0755);
// Every missing folder of the path, from the root down; 0, or -1 and errno.
int makeFoldersBeneathRoot(const std::string& hostPath);
int removeBeneathRoot(const std::string& hostPath, bool folder);
int renameBeneathRoot(const std::string& from, const std::string& to, unsigned flags = 0);

}  // namespace win

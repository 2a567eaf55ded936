/*
 * Opens, creates, removes and renames entries under the root without trusting a path string to
 * stay link-free. FolderBeneathRoot walks down to the parent folder and keeps it open, and the
 * other functions then act on the last name relative to that descriptor. Failures come back as -1
 * with errno set.
 */
#include "beneath_root.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "win/path_map.h"
#include "win/root.h"

namespace win {

namespace {

// A link met where a folder or the entry was mapped: the path changed under the call.
int linkMetError(int dir, const char* name, int error) {
  // Opening a link with O_DIRECTORY and O_NOFOLLOW can give ENOTDIR, the same as for a plain file,
  // so the entry is examined to tell them apart.
  struct stat st;
  if (error == ELOOP ||
      (error == ENOTDIR && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
    return EACCES;
  return error;
}

bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

FolderBeneathRoot::FolderBeneathRoot(const std::string& hostPath) {
  const std::string relative = rootRelative(hostPath);
  if (relative.empty()) {
    errno = EACCES;
    return;
  }
  // The root itself is the layer's own choice and may lie behind links.
  int dir = ::open(rootPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // For "a/b/c" this opens a, then b from a, and stops with b held in fd_ and "c" in name_; the
  // last entry itself is not opened.
  for (size_t start = 0; dir >= 0;) {
    const size_t slash = relative.find('/', start);
    const std::string name = relative.substr(start, slash == std::string::npos ? slash : slash - start);
    // A ".." would climb back up, so it is refused, as are "." and the empty name in "a//b".
    if (!plainName(name)) {
      ::close(dir);
      errno = EACCES;
      return;
    }
    if (slash == std::string::npos) {
      fd_ = dir;
      name_ = name;
      return;
    }
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = next < 0 ? linkMetError(dir, name.c_str(), errno) : 0;
    ::close(dir);
    dir = next;
    // Set after the close, which may alter errno itself. On failure dir is now negative, so the
    // loop ends with fd_ still -1.
    errno = error;
    start = slash + 1;
  }
}

FolderBeneathRoot::~FolderBeneathRoot() {
  if (fd_ >= 0) ::close(fd_);
}

int openBeneathRoot(const std::string& hostPath, int flags, mode_t mode) {
  FolderBeneathRoot folder(hostPath);
  if (folder.fd() < 0) return -1;
  const int fd = ::openat(folder.fd(), folder.name(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) errno = linkMetError(folder.fd(), folder.name(), errno);
  return fd;
}

int makeFolderBeneathRoot(const std::string& hostPath, mode_t mode) {
  FolderBeneathRoot folder(hostPath);
  if (folder.fd() < 0) return -1;
  return ::mkdirat(folder.fd(), folder.name(), mode);
}

int makeFoldersBeneathRoot(const std::string& hostPath) {
  const std::string root = rootPath();
  if (rootRelative(hostPath).empty()) {
    errno = EACCES;
    return -1;
  }
  // The search starts past the root and its slash: with root "/r", "/r/a/b" makes "/r/a" and then
  // the whole path. EEXIST is accepted, so another process may create a folder at the same time.
  for (size_t slash = hostPath.find('/', root.size() + 1);; slash = hostPath.find('/', slash + 1)) {
    const std::string folder = hostPath.substr(0, slash);
    if (makeFolderBeneathRoot(folder) != 0 && errno != EEXIST) return -1;
    if (slash == std::string::npos) return 0;
  }
}

int removeBeneathRoot(const std::string& hostPath, bool isFolder) {
  FolderBeneathRoot folder(hostPath);
  if (folder.fd() < 0) return -1;
  // unlinkat does not follow a link in the last place; the link itself is removed.
  return ::unlinkat(folder.fd(), folder.name(), isFolder ? AT_REMOVEDIR : 0);
}

int renameBeneathRoot(const std::string& from, const std::string& to, unsigned flags) {
  FolderBeneathRoot a(from);
  if (a.fd() < 0) return -1;
  FolderBeneathRoot b(to);
  if (b.fd() < 0) return -1;
  return ::renameat2(a.fd(), a.name(), b.fd(), b.name(), flags);
}

}  // namespace win

/*
 * Turns paths under one root folder into file operations that follow no symbolic link below that
 * root. Each operation first goes through openParent, which checks the path's text with holds,
 * then walks it folder by folder and hands back an open descriptor of the last folder plus the
 * leaf name. The operation then acts on that leaf relative to the descriptor and closes it.
 * Results are 0 or an errno value.
 */
#include "session/cache_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace farmlink {

namespace {

// The added slash ends the last part, and empty parts are dropped: "a//b" gives "a" and "b".
std::vector<std::string> partsOf(const std::string& relative) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : relative + "/") {
    if (c != '/') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  return parts;
}

}  // namespace

// Judges the text alone. The root must have no trailing slash: with root "/c", "/c/x" passes,
// while "/c" and "/cd/x" do not.
bool CacheFolder::holds(const std::string& path) const {
  if (root_.empty() || path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 ||
      path[root_.size()] != '/')
    return false;
  for (const std::string& part : partsOf(path.substr(root_.size() + 1)))
    if (part == "." || part == "..") return false;
  return true;
}

// On success the caller owns folder and must close it; on failure it stays -1.
int CacheFolder::openParent(const std::string& path, bool create, int& folder, std::string& leaf) const {
  folder = -1;
  if (!holds(path)) return EINVAL;
  const std::vector<std::string> parts = partsOf(path.substr(root_.size() + 1));
  // A path such as "/c//" passes holds yet names nothing below the root.
  if (parts.empty()) return EINVAL;
  int current = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return errno;
  // Stops before the last part: for "a/b/f" it enters a and b, and f becomes the leaf.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    // A folder that already exists is fine; the openat below still refuses a link of that name.
    if (create && ::mkdirat(current, name, 0700) != 0 && errno != EEXIST) {
      const int error = errno;
      ::close(current);
      return error;
    }
    const int next = ::openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(current);
    if (next < 0) return error == ENOTDIR ? ELOOP : error;  // a link, or a file where a folder should be
    current = next;
  }
  folder = current;
  leaf = parts.back();
  return 0;
}

// A leaf that does not exist yet gives 0, but a missing parent folder gives ENOENT.
int CacheFolder::checkLeaf(const std::string& path) const {
  int folder = -1;
  std::string leaf;
  if (int error = openParent(path, false, folder, leaf)) return error;
  struct stat status;
  int result = 0;
  if (::fstatat(folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(status.st_mode)) result = ELOOP;
    else if (!S_ISREG(status.st_mode)) result = EISDIR;
  } else if (errno != ENOENT) {
    result = errno;
  }
  ::close(folder);
  return result;
}

int CacheFolder::createFile(const std::string& path, int& descriptor) const {
  descriptor = -1;
  int folder = -1;
  std::string leaf;
  if (int error = openParent(path, true, folder, leaf)) return error;
  // O_EXCL makes an existing leaf fail with EEXIST, so no old file is opened or truncated. The
  // caller closes the descriptor.
  descriptor = ::openat(folder, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  const int error = descriptor < 0 ? errno : 0;
  ::close(folder);
  return error;
}

int CacheFolder::replace(const std::string& from, const std::string& to) const {
  int folder = -1, other = -1;
  std::string fromLeaf, toLeaf;
  if (int error = openParent(to, false, folder, toLeaf)) return error;
  if (int error = openParent(from, false, other, fromLeaf)) {
    ::close(folder);
    return error;
  }
  ::close(other);
  // The same folder by the paths' text: a rename never leaves it.
  if (from.substr(0, from.size() - fromLeaf.size()) != to.substr(0, to.size() - toLeaf.size())) {
    ::close(folder);
    return EXDEV;
  }
  // Swapping the two names and then removing the displaced copy costs less than a rename
  // over it, which makes the file system write the new file out first; with no kept copy,
  // or where swapping is not supported, a plain rename does.
  int result = 0;
  if (::renameat2(folder, fromLeaf.c_str(), folder, toLeaf.c_str(), RENAME_EXCHANGE) == 0)
    ::unlinkat(folder, fromLeaf.c_str(), 0);
  else
    result = ::renameat(folder, fromLeaf.c_str(), folder, toLeaf.c_str()) == 0 ? 0 : errno;
  ::close(folder);
  return result;
}

int CacheFolder::remove(const std::string& path) const {
  int folder = -1;
  std::string leaf;
  if (int error = openParent(path, false, folder, leaf)) return error;
  // Without AT_REMOVEDIR a folder is refused, and a link is removed itself, not its target.
  const int result = ::unlinkat(folder, leaf.c_str(), 0) == 0 ? 0 : errno;
  ::close(folder);
  return result;
}

}  // namespace farmlink

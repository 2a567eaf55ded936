#pragma once

// CacheFolder: paths below the assets cache folder. The folder itself and what
// leads to it are the user's own and followed; below it nothing is: each folder
// and file is opened from the one above without following links (folders made
// 0700), so that a link planted there can send nothing outside the cache.
//
// Results are 0 or an errno value (ELOOP or ENOTDIR for a link on the way).

#include <string>

namespace farmlink {

class CacheFolder {
 public:
  explicit CacheFolder(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  // Whether path lies below the root (no "." or ".." parts after it).
  bool holds(const std::string& path) const;

  // Opens the folder that holds path's last part, making the missing ones when
  // create is set: the descriptor in folder and the last part in leaf.
  int openParent(const std::string& path, bool create, int& folder, std::string& leaf) const;
  // The last part is absent or a regular file of its own (not a link, not a folder).
  int checkLeaf(const std::string& path) const;
  // A new file at path (never one that was there), open for writing: its descriptor.
  int createFile(const std::string& path, int& descriptor) const;
  // Renames from over to, both in one folder: the kept copy is replaced at once.
  int replace(const std::string& from, const std::string& to) const;
  int remove(const std::string& path) const;

 private:
  std::string root_;
};

}  // namespace farmlink

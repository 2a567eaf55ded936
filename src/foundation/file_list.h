#pragma once

#include <cstdint>

namespace ZUtils {

// The entries of a folder that match a wildcard pattern ("folder/*.png"), each
// as the pattern's folder prefix followed by the name, in the order the file
// system gives them. "." and names beginning with ".." are left out. As on the
// system the files were made on, "*.*" matches every name.
class FileList {
 public:
  explicit FileList(const char* pattern);
  ~FileList();
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  // The name at the cursor, advancing it; null after the last.
  const char* next();
  void rewind() { cursor_ = 0; }
  // Orders the names by unsigned byte comparison.
  void sort();
  void clear();

  int32_t count() const { return count_; }
  const char* operator[](int32_t i) const { return names_[i]; }

 private:
  bool add(const char* name);

  char** names_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  int32_t cursor_ = 0;
};

}  // namespace ZUtils

// Path and file-name helpers of the installer's utility library. Paths are UTF-8;
// '\' and '/' both separate; new separators are always '\'.
#pragma once

#include <cstdio>

#include "system/zutils/error_code.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"

namespace ZUtils {

bool fileExists(const char* path);
// 1 when the path names an existing directory.
int directoryExists(const char* path);
FILE* fopenUtf8(const char* path, const char* mode);

void normalizePath(RefString& out, const char* path);
int convertSlashes(char* text, char separator);
void getDirectoryPart(RefString& out, const char* path);
void getFileNamePart(RefString& out, const char* path);

void appendPath(char* path, const char* component, int size);
// Creates every missing directory of the path, the last component included.
ErrorCode createPath(const char* path);
void collapseDoubleSeparators(char* path);
void stripTrailingSeparators(char* path, int size);
void normalizePathInPlace(char* path);

// Sorted full paths of the entries that match a wildcard pattern, "." and ".." left out.
class FileList {
 public:
  FileList() : names_(-1) {}
  ~FileList() { clear(); }
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  void fill(const char* pattern);
  void clear();
  int count() const { return names_.count(); }
  const char* get(int index) const;
  bool isEmpty() const { return names_.count() == 0; }

 private:
  ZE::Table<char*> names_;
};

void listFiles(FileList& out, const char* pattern);

}  // namespace ZUtils

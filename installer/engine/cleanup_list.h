// The content of the cleanup log: what installations left behind that a later
// cleanup removes, in four lists of texts (unknown items, files, directories,
// environment variables) and whether the lists were saved since the last change.
#pragma once

#include <cstdint>

#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"

// The machine-wide cleanup log: "zubra_installs_cleanup.log" in the folder
// "RirevEzora" of the common program-files folder; null when that folder is unknown.
ZUtils::RefString cleanupLogPath();

// A list of owned texts.
class TextList {
 public:
  TextList() : texts_(100) {}
  ~TextList() { clear(); }
  TextList(const TextList&) = delete;
  TextList& operator=(const TextList&) = delete;

  // Appends a copy; null adds nothing.
  void add(const char* text);
  int32_t count() const { return texts_.count(); }
  const char* get(int32_t i) const { return i >= 0 && i < texts_.count() ? texts_[i] : nullptr; }
  // Exact comparison (an empty entry matches a null or empty text); -1 when absent.
  int32_t indexOf(const char* text) const;
  void removeAt(int32_t i);
  // Ascending, byte by byte as signed 8-bit values, a text before every longer text
  // that it begins.
  void sort();
  void clear();

 private:
  void quickSort(int32_t low, int32_t high);
  ZE::Table<char*> texts_;
};

class CleanupList {
 public:
  enum Kind { kUnknown = 0, kFiles = 1, kDirectories = 2, kEnvironmentVariables = 3, kKinds = 4 };

  void addUnknown(const char* text) { add(kUnknown, text); }
  void addFile(const char* text) { add(kFiles, text); }
  void addDirectory(const char* text) { add(kDirectories, text); }
  void addEnvironmentVariable(const char* text) { add(kEnvironmentVariables, text); }
  // Empties all four lists and marks them saved.
  void clear();
  // Sorts each list and drops repeats, once after a change.
  void normalize();
  // Appends the cleanup log's items (0), or -1 without a path or a readable file.
  int load();
  // Writes the lists as the cleanup log, its folder created when missing; 0 or -1.
  int save();
  // Each list becomes the sorted union of itself and the other's.
  void merge(CleanupList& other);
  void removeFile(const char* text) { remove(kFiles, text); }
  void removeDirectory(const char* text) { remove(kDirectories, text); }
  void removeEnvironmentVariable(const char* text) { remove(kEnvironmentVariables, text); }
  TextList& list(int kind) { return lists_[kind]; }
  const TextList& list(int kind) const { return lists_[kind]; }

  uint8_t saved = 0;

 private:
  void add(Kind kind, const char* text);
  void remove(Kind kind, const char* text);
  TextList lists_[kKinds];
};

// PathList: a list of texts of at most 1559 characters each; the engine's error
// list collects the "FAILED to " lines in one and shows them at the end of a run.
#pragma once

#include "system/zutils/table.h"

class InstallerUI;

class PathList {
 public:
  static constexpr int kSlotSize = 1560;
  PathList() : texts_(100) {}
  ~PathList() { clear(); }
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;
  // Null adds nothing; a longer text is cut to a slot.
  void add(const char* text);
  int count() const { return texts_.count(); }
  // The i-th text, null when out of range.
  const char* get(int i) const;
  void clear();
  // Title (when given), every text (flushing every 32nd) and a final flush.
  void show(InstallerUI* ui, const char* title) const;

 private:
  ZE::Table<char*> texts_;
};

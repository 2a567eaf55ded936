// The command-line parameter list: "-name=value", "-name value", "--name=\"v\"" and
// bare "-flag" words become ParamEntry records; names keep their case, every
// look-up ignores it.
#pragma once

#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"

// Receives printf-style warnings (the front ends pass none).
class WarningReporter {
 public:
  virtual ~WarningReporter() = default;
  virtual void warning(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

struct ParamEntry {
  char* name = nullptr;
  char* value = nullptr;

  ~ParamEntry() { release(); }
  bool hasName(const char* other) const;
  // Copies the value when the names are equal ignoring case; 1, else 0.
  int getValue(const char* other, char* buffer, int size) const;
  int getInt(int& out, WarningReporter* reporter) const;
  void setName(const char* bytes, int count);
  void setValue(const char* bytes, int count);
  void copy(const ParamEntry& other);
  void release();
};

class ParamList {
 public:
  ParamList() : entries_(100) {}
  ~ParamList() { clear(); }
  ParamList(const ParamList&) = delete;
  ParamList& operator=(const ParamList&) = delete;

  // 0, or -1 at a bare word that follows a completed entry (entries so far are kept).
  int parse(const ZE::Table<ZUtils::RefString>& words);
  void clear();
  // The first entry after start (-1: from the first) whose name equals the name
  // ignoring case; -1 when none.
  int findNoCase(const char* name, int start) const;
  int count() const { return entries_.count(); }
  ParamEntry* at(int i) const { return entries_[i]; }

 private:
  ZE::Table<ParamEntry*> entries_;
};

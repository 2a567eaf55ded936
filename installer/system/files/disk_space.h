// DiskSpaceEvaluator: for the destinations an install description tracks, the bytes
// the selected files need, and per group of destinations on one volume-like root
// the bytes free. It follows the variables the files' conditions depend on.
#pragma once

#include <cstdint>

#include "system/zutils/error_code.h"
#include "system/zutils/hash_map.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"

// What the evaluator needs of its installer's variable manager.
class DiskSpaceVariables {
 public:
  virtual ~DiskSpaceVariables() = default;
  // An empty or absent condition holds.
  virtual bool evaluateCondition(const char* condition) = 0;
  virtual ZUtils::RefString expandToString(const char* text) = 0;
};

// The parts of a file entry the evaluator reads.
struct DiskSpaceFileEntry {
  const char* destination = nullptr;
  int64_t size = 0;
  const char* condition = nullptr;
};

// Texts are held at their length (cut to 510, 198 and 1558 characters): an
// installation tracks thousands of files.
struct FileSpaceRecord {
  int32_t counted = 0;
  int32_t fileSetIndex = -1;
  int64_t size = -1;
  ZUtils::RefString condition;
  ZUtils::RefString destinationVariable;
  ZUtils::RefString destination;
};

struct DiskSpaceResult {
  ZUtils::RefString directory;
  int64_t required = 0;
  int64_t free = 0;
};

class DiskSpaceEvaluator {
 public:
  explicit DiskSpaceEvaluator(DiskSpaceVariables& variables) : variables_(variables) {}

  void trackDestination(const char* name);
  ZUtils::ErrorCode addFileSet(const char* condition);
  // 0, or -1 when the file's destination names no tracked variable.
  int addFile(const DiskSpaceFileEntry& entry, int32_t fileSetIndex);
  // Room for that many more files, before a known number is added.
  void reserveFiles(int32_t count) { files_.ensureCapacity(files_.count() + count); }
  bool isTracked(const char* name) const;
  ZUtils::ErrorCode onVariableChanged(const char* name, const char* value);
  ZUtils::ErrorCode evaluateDiskSpace(const ZE::Table<ZUtils::RefString>& names,
                                      ZE::Table<DiskSpaceResult>& out);

  int64_t requiredBytes(const char* destination) const;

 private:
  struct Destination {
    ZUtils::RefString directory;
    int64_t required = 0;
  };
  struct ConditionVariable {
    ZUtils::RefString lastValue;
    ZE::Table<int32_t> files{-1};
  };
  void indexConditions(const char* condition, int32_t file);

  DiskSpaceVariables& variables_;
  ZUtils::HashMap<Destination> destinations_;
  ZUtils::HashMap<ConditionVariable> conditionVariables_;
  ZE::Table<ZUtils::RefString> fileSetConditions_;
  // Doubling: an installation tracks thousands of files.
  ZE::Table<FileSpaceRecord> files_{-1};
};

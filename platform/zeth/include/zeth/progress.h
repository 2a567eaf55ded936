#pragma once

// Receiver of the messages a long operation (library loading, scene parsing) reports.

#include "zeth/export.h"

namespace ZUtils {

enum ZethProgressLevel {
  progressInfo = 10000,
  progressWarning = 19998,
  progressSummary = 20000,
  progressError = 30000,
};

class ZETH_API ZethProgress {
 public:
  virtual ~ZethProgress();
  // One message at a level; the text is already formatted.
  virtual void report(int level, const char* text) = 0;
  // Called once when a report is complete.
  virtual void endReport() {}

  void reportf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

}  // namespace ZUtils

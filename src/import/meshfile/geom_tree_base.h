#pragma once
// The common face of the mesh library's spatial trees.
#include <cstdint>

namespace ZUtils {

class ProgressCallback;
class ThreadManager;

class GeomTreeBase {
 public:
  virtual ~GeomTreeBase() = default;
  virtual void clear() = 0;
  virtual uint64_t getMemoryUsage() = 0;
  // Bit 0 of options makes the build quiet. Answers 1 when built (also when stopped
  // early), 0 when memory ran short and the tree was left empty.
  virtual int build(ProgressCallback* progress, ThreadManager* threads, int options) = 0;
};

}  // namespace ZUtils

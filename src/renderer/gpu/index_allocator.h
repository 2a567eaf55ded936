#pragma once
// Small integer ids shared by the texture and geometry code: freed ids are handed out
// again, the most recently freed first. Not locked: its users serialise the calls.

#include <cstdint>

#include "foundation/table.h"

namespace zedx {

class IndexAllocator {
 public:
  int allocate();
  // Gives an id back; an id that is not in use is ignored, so none is handed out twice.
  void release(int id);

  int inUse() const { return inUse_; }
  int highest() const { return highest_; }

 private:
  ZE::Table<int32_t, 0> freed_;
  ZE::Table<uint8_t, 0> used_;  // one flag per id handed out so far
  int highest_ = -1;
  int next_ = 0;
  int inUse_ = 0;
};

}  // namespace zedx

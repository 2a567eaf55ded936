#pragma once
// The disk-extraction octree a voxel can hold: nothing in the program builds one, but a
// voxel that holds one releases it with its channels and counts its memory.
#include <cstdint>

#include "foundation/critical_section.h"
#include "foundation/sequence.h"
#include "zeth/valloc.h"

namespace ZUtils {

// One triangle of the octree's stored data, and the processor the octree reports to.
struct TriDataInd {
  uint32_t triangle = 0;
  uint32_t voxel = 0;
};
struct PCTriProcessor;

template <class Item, class Processor>
class DiskExtractOctree {
 public:
  static constexpr int kItemBlock = 1024;

  DiskExtractOctree() { CriticalSection::init(&lock_); }
  ~DiskExtractOctree() {
    release();
    CriticalSection::destroy(&lock_);
  }
  DiskExtractOctree(const DiskExtractOctree&) = delete;
  DiskExtractOctree& operator=(const DiskExtractOctree&) = delete;

  // Frees the node array and the stored items; the node count becomes -1.
  void release() {
    vfree(nodes_);
    nodes_ = nullptr;
    nodeCount_ = -1;
    processor_ = nullptr;
    CriticalSectionLock guard(&lock_);
    items_.freeAll();
  }

  // Eight bytes per node and the bytes of the stored items.
  uint64_t memorySize() const {
    CriticalSectionLock guard(&lock_);
    uint64_t nodes = nodeCount_ > 0 ? 8 * uint64_t(nodeCount_) : 0;
    return nodes + static_cast<uint64_t>(items_.countedBytes());
  }

  // For a producer: an owned array of count nodes (false when it cannot be had) and
  // stored items taken one at a time (throws ZUtils::ExceptionMsg when memory is short).
  bool allocateNodes(int32_t count) {
    vfree(nodes_);
    nodes_ = count > 0 ? static_cast<uint64_t*>(vmalloc(8 * size_t(count))) : nullptr;
    nodeCount_ = nodes_ ? count : 0;
    return nodes_ || count <= 0;
  }
  Item* addItem() {
    CriticalSectionLock guard(&lock_);
    return items_.newElement();
  }
  void setProcessor(Processor* processor) { processor_ = processor; }

  int32_t nodeCount() const { return nodeCount_; }
  const uint64_t* nodes() const { return nodes_; }
  Processor* processor() const { return processor_; }
  int64_t itemCount() const { return items_.count(); }

 private:
  Processor* processor_ = nullptr;
  int32_t nodeCount_ = 0;
  uint64_t* nodes_ = nullptr;
  SequenceST<Item, kItemBlock> items_;
  mutable win::CRITICAL_SECTION lock_;
};

}  // namespace ZUtils

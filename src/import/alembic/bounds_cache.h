#pragma once

// The per-voxel cache of boxes keyed by (time, interval): FarmHash over the key's bytes,
// linear probing in a power-of-two slot array that doubles past a load of 0.8.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "import/meshfile/zemesh_format.h"

namespace ZUtils {

// FarmHash's 64-bit hash; for the 4- and 8-byte keys here it is the fingerprint function.
uint64_t farmHash64(const void* bytes, std::size_t length);

// Low 32 bits of the hashes of t's and s's bytes, exclusive-ored; +0, -0 and NaN hash as +0.
uint32_t hashBoundsKey(double time, float interval);

class BoundsCache {
 public:
  BoundsCache() : slots_(16) {}

  // The box cached under (t, s); false when there is none. A NaN component is never found.
  bool find(double t, float s, MeshBox* box) const;
  // Stores the box under (t, s); a key with a NaN component is not stored, so NaN times
  // cannot grow the cache.
  void insert(double t, float s, const MeshBox& box);

  std::size_t size() const { return count_; }
  std::size_t slotCount() const { return slots_.size(); }
  // Held by the voxel around a lookup and the computation it guards.
  std::mutex& lock() const { return lock_; }

 private:
  struct Slot {
    double t = 0;
    float s = 0;
    bool used = false;
    MeshBox box;
  };
  std::size_t locate(double t, float s) const;
  void place(std::vector<Slot>& slots, const Slot& slot) const;

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  mutable std::mutex lock_;
};

}  // namespace ZUtils

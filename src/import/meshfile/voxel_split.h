#pragma once
// Grouping of a proxy's voxels into scene meshes of balanced face counts: a quick scan of
// the face counts from the channel headers, and a recursive split along the longest axis.
#include <cstdint>
#include <vector>

namespace zedx {

struct VoxelScanRecord {
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
  int faceCount = 0;

  float centre(int axis) const { return (min[axis] + max[axis]) * 0.5f; }
};

class SplitEvenlyCallback {
 public:
  virtual ~SplitEvenlyCallback() = default;
  virtual void onGroup(const int* voxelIndices, int count, int64_t faceTotal) = 0;
};

constexpr int64_t kSplitFaceBudget = 1 << 20;
constexpr int64_t kSplitSmallestSide = 1 << 19;

// One record per voxel of the first frame with its face count; false (and an empty table)
// when the file is not a current-form .zemesh or any read fails.
bool scanVoxelFaceCounts(std::vector<VoxelScanRecord>& records, const char* path);

// lists[a] holds the voxel indices sorted by centre on axis a; scratch has room for
// `count` integers. The lists are reordered in place.
void splitEvenly(const VoxelScanRecord* records, int* const lists[3], int* scratch, int count,
                 SplitEvenlyCallback& receiver);

}  // namespace zedx

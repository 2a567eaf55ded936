#pragma once
// The voxel loads of one proxy file: the job entries (voxel, target mesh, host), the
// per-thread statistics and the parallel job that takes entries one at a time.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/thread_manager.h"
#include "import/sceneimport/mesh_data_builder.h"

namespace ZUtils {
class MeshVoxel;
}

namespace zedx {

class BLASWrapper;

struct VoxelJob {
  int voxel = 0;
  BLASWrapper* mesh = nullptr;
  int32_t hostKind = 0;
};

struct VoxelThreadStats {
  int voxels = 0;
  uint64_t vertices = 0;
  uint64_t faces = 0;
  uint64_t getVoxelNs = 0;
  uint64_t addGeomDescNs = 0;
  uint64_t releaseVoxelNs = 0;
};

struct VoxelLoadShared {
  std::string path;
  std::string fileName;
  std::vector<VoxelJob> jobs;
  std::vector<VoxelThreadStats> threadStats;
  std::atomic<int> next{0};
};

class MultiThreadedLoadVoxels : public ZUtils::MultiThreaded {
 public:
  explicit MultiThreadedLoadVoxels(VoxelLoadShared* shared) : shared_(shared) {}
  int run(std::atomic<int32_t>* stop, std::atomic<int32_t>* done, int threadIndex, int threadCount) override;

 private:
  VoxelLoadShared* shared_;
};

// A voxel's geometry description, checked: false when the voxel is skipped.
bool buildVoxelMeshData(const ZUtils::MeshVoxel& voxel, int voxelIndex, int32_t hostKind, const char* fileName,
                        BuiltMeshData& out);

}  // namespace zedx

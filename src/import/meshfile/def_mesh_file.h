#pragma once
// The .zemesh reader: the voxel table read at open, voxels loaded on request and shared
// between the threads that ask for them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/checked_allocator.h"
#include "foundation/hash_map.h"
#include "import/meshfile/mesh_interface.h"

namespace ZUtils {

class DefMeshFile final : public MeshFile {
 public:
  DefMeshFile() = default;
  ~DefMeshFile() override;
  DefMeshFile(const DefMeshFile&) = delete;
  DefMeshFile& operator=(const DefMeshFile&) = delete;

  using MeshFile::init;

  int getNumFrames() override { return static_cast<int>(frames_.size()); }
  void setCurrentFrame(float t) override;
  int getNumVoxels() override;
  MeshBox getVoxelBBox(int index, uint32_t frameKey) override;
  MeshBox getVoxelBBox(int index) override { return getVoxelBBox(index, 0u); }
  uint32_t getVoxelFlags(int index) override;
  MeshVoxel* getVoxel(int index, uint32_t frameKey, uint64_t* memory,
                      MeshViewProvider* viewProvider) override;
  MeshVoxel* getVoxel(int index, uint64_t* memory, MeshViewProvider* viewProvider) override {
    return getVoxel(index, 0u, memory, viewProvider);
  }
  MeshVoxel* getVoxel(int index, uint64_t* memory) override { return getVoxel(index, 0u, memory, nullptr); }
  // The voxel request itself: null with the reason in `error` when the voxel cannot be loaded.
  MeshVoxel* getVoxel(int index, uint64_t* memory, MeshViewProvider* viewProvider, ErrorCode* error);
  void releaseVoxel(int index, uint64_t* memory) override;
  void releaseVoxel(MeshVoxel* voxel, uint64_t* memory) override;
  void setPreviewMode(int flag) override;
  int getFileType() override { return 1; }
  ResolvedMaterial getResolvedMaterial(int id) override;
  int getMapChannelIndex(const char* name) override { return meshSets_.findIndex(name); }
  int getMapChannelIndex(int kind, const char* name) override { return meshSets_.findIndex(kind, name); }

  ErrorCode init(const char* path) override;
  void clear() override;
  void updateVoxelMetrics(VoxelLevelEvaluator* evaluator) override;

  void setVoxelVisibility(const BitSet& visible) override;
  void setPreviewFaceMask(const BitSet& mask) override { faceMask_ = mask; }
  void setPreviewHairMask(const BitSet& mask) override { hairMask_ = mask; }
  void setPreviewParticleMask(const BitSet& mask) override { particleMask_ = mask; }
  void setLoadState(void* state) override { loadState_ = state; }
  void setParams(const MeshFileParams& params) override;
  void setMaterialResolver(MeshMaterialResolver* resolver) override { resolver_ = resolver; }
  void setRequestedLevel(const int* level) override {
    if (level) requestedLevel_ = *level;
  }
  void setPixelScale(const float* scale) override {
    if (scale) pixelScale_ = *scale;
  }
  void setViewContextFlag(const uint8_t* flag) override {
    if (flag) viewContext_ = *flag;
  }
  void setHostInteger(const int* value) override {
    if (value) hostInteger_ = *value;
  }
  void setErrorSink(MeshErrorSink* sink) override { errorSink_ = sink; }
  int* getHostInteger() override { return &hostInteger_; }
  void setVoxelRemap(const std::vector<int>& remap) override { remap_ = remap; }
  int remapVoxelIndex(int index) override;
  int getHostListCount() override { return static_cast<int>(hostList_.size()); }
  HostListEntry getHostListEntry(int i) override { return hostList_[i]; }
  void setHostList(const std::vector<HostListEntry>& list) override { hostList_ = list; }
  uint64_t getNumPrimitives(uint32_t kindMask) override;

  // Element count of the voxel's counted channel (faces, strands or particles) and the
  // number of visible instances that place copies of it.
  std::pair<int, int> getVoxelCounts(int index);
  // The current frame's last preview voxel, counted as a user; null without one.
  MeshVoxel* getPreviewVoxel();
  int currentFrame() const { return currentFrame_; }
  float frameFraction() const { return frameFraction_; }
  const DefaultMeshSetsData& meshSets() const { return meshSets_; }
  const char* path() const { return stream_.fileName() ? stream_.fileName() : ""; }
  uint64_t voxelPosition(int index);
  // Holders of a voxel of the current frame and whether it is loaded.
  int voxelUsers(int index) const;
  bool voxelLoaded(int index) const;

 private:
  static constexpr uint32_t kLoaded = 0x80000000u;
  static constexpr uint32_t kUserMask = 0x7fffffffu;

  struct VoxelSlot {
    uint64_t position = 0;
    MeshBox box;
    uint32_t flags = 0;
    float levelMetric = 0;
    std::atomic<uint32_t> state{0};  // bit 31 loaded, bits 0-30 users
    MeshVoxel* voxel = nullptr;
    int elementCount = -1;  // -1: not yet counted
    int instanceCount = 0;
  };
  // The containers of the reader throw ZUtils::ExceptionMsg when memory is short;
  // its entry points report that as an error.
  using Frame = CheckedVector<std::unique_ptr<VoxelSlot>>;

  VoxelSlot* slotAt(int frame, int index) const;
  void releaseSlot(VoxelSlot& slot, uint64_t* memory);
  void unloadIfUnused(VoxelSlot& slot);
  void applyPreviewMasks(MeshVoxel& voxel) const;
  std::pair<int, int> voxelCountsLocked(VoxelSlot& slot);
  ErrorCode countFromFile(VoxelSlot& slot, uint16_t countedId, int* elements, int* instances);
  ErrorCode countChannelsInFile(VoxelSlot& slot, uint16_t countedId, int* elements, int* instances);
  ErrorCode readFrames(const char* name);
  void resolveMaterials();
  int countVisible(const MeshChannel& instances) const;

  CheckedVector<std::unique_ptr<Frame>> frames_;
  mutable PFileStream stream_;
  std::mutex loadLock_;
  int currentFrame_ = 0;
  float frameFraction_ = 0;
  BitSet faceMask_, hairMask_, particleMask_;
  HashMap<uint32_t, int32_t> resolvedMaterials_{10, 0.8f, 0.25f};  // material id -> resolved number
  DefaultMeshSetsData meshSets_;
  std::atomic<bool> materialsResolved_{false};
  std::mutex materialLock_;
  std::vector<int> remap_;
  VoxelLevelEvaluator* evaluator_ = nullptr;
  void* loadState_ = nullptr;
  MeshMaterialResolver* resolver_ = nullptr;
  MeshErrorSink* errorSink_ = nullptr;
  int requestedLevel_ = 0;
  float pixelScale_ = 1.0f;
  uint8_t viewContext_ = 0;
  bool preview_ = false;
  int hostInteger_ = -1;
  std::vector<HostListEntry> hostList_;
};

// Makes the reader for a file name by its extension; the file is returned unopened.
MeshFile* createMeshFile(const char* name);
// The Alembic archive reader (src/import/alembic), unopened; null when memory is short.
MeshFile* createAlembicMeshFile();

}  // namespace ZUtils

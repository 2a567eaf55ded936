#pragma once

// An Alembic archive presented as a mesh file: one voxel per polygon or subdivision mesh,
// built per frame key on request and cached until the file is cleared.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "import/meshfile/bit_set.h"
#include "import/alembic/alembic_voxel.h"
#include "import/alembic/walk_budget.h"
#include "import/meshfile/mesh_interface.h"
#include "import/meshfile/mesh_subdiv_settings.h"

namespace ZUtils {

class ThreadManager;

// An object of the archive that a walk may start at, with its ancestors (root first,
// ending with its parent).
struct ObjectIndexEntry {
  Alembic::Abc::IObject object;
  std::vector<Alembic::Abc::AbcA::ObjectReaderPtr> ancestors;
};

struct AlembicArchiveRecord {
  Alembic::Abc::IArchive archive;
  std::string errorText;
  std::unordered_map<std::string, ObjectIndexEntry> objectIndex;
  uint64_t fileBytes = 0;  // of the files opened; sizes the walks' budgets
  WalkBudget indexBudget;

  bool usable() const { return archive.valid() && errorText.empty(); }
  // Takes the archive and indexes its objects again (within the index budget).
  void assign(const Alembic::Abc::IArchive& opened);
};

// Opens the existing files of the list (taken last to first) as one archive; null when
// none exists. A library exception leaves the record unusable with its message.
std::shared_ptr<AlembicArchiveRecord> openAlembicArchive(const std::vector<std::string>& names);

// Slashes of both kinds as "/", runs collapsed, a leading "/", no trailing one.
std::string normalizeObjectPath(const char* path);

bool isSupportedGeometry(const Alembic::Abc::IObject& object);

// The versioned block of reading settings: each later group is taken only when version
// reaches its number.
struct AlembicMeshFileParameters {
  int32_t version = 0x110;
  int32_t sortByName = 0;
  int32_t meshFlags = 0;
  float* frameOffsetOut = nullptr;  // receives the frame offset when not null
  const char* velocityName = nullptr;  // 0x102: copied
  RefString previewText;               // 0x103: shared
  int32_t subdivide = 0;
  MeshSubdivSettings subdivision;
  int32_t instances = 0;             // 0x104
  float velocityMultiplier = 1.0f;   // 0x105
  int32_t motionBlur = 0;            // 0x106
  int32_t samples = 1;
  float shutterLength = 1.0f;
  float shutterOffset = 0.5f;
  int32_t expandBounds = 0;          // 0x107
  int32_t sampleMode = 0;            // 0x108
  int32_t sampleModeArgument = 0;    // 0x109
  uint32_t typeMask = 255;           // 0x110
};

// An object's visibility at t: its own "visible" value, deferring to its parents, visible
// at the root; answers are kept by full path in cache for the objects of one pass.
int effectiveVisibility(const Alembic::Abc::IObject& object, double t, std::unordered_map<std::string, int>& cache);

class AlembicMeshFile final : public MeshFile {
 public:
  AlembicMeshFile();
  ~AlembicMeshFile() override;
  AlembicMeshFile(const AlembicMeshFile&) = delete;
  AlembicMeshFile& operator=(const AlembicMeshFile&) = delete;

  // MeshInterface
  int getNumFrames() override;
  void setCurrentFrame(float frame) override { currentFrame_ = frame; }
  int getNumVoxels() override { return static_cast<int>(voxels_.size()); }
  MeshBox getVoxelBBox(int index, uint32_t frameKey) override;
  MeshBox getVoxelBBox(int index) override { return getVoxelBBox(index, 0u); }
  uint32_t getVoxelFlags(int index) override;
  MeshVoxel* getVoxel(int index, uint32_t frameKey, uint64_t* memory, MeshViewProvider* user) override;
  MeshVoxel* getVoxel(int index, uint64_t* memory, MeshViewProvider* user) override {
    return getVoxel(index, 0u, memory, user);
  }
  MeshVoxel* getVoxel(int index, uint64_t* memory) override { return getVoxel(index, 0u, memory, nullptr); }
  void releaseVoxel(int, uint64_t*) override {}
  void releaseVoxel(MeshVoxel* voxel, uint64_t* memory) override;
  void setPreviewMode(int mode) override;
  int getFileType() override { return 2; }
  ResolvedMaterial getResolvedMaterial(int index) override;
  int getMapChannelIndex(const char* name) override;
  int getMapChannelIndex(int kind, const char* name) override;

  // MeshFile
  ErrorCode init(const std::vector<std::string>& names, const char* objectPath) override;
  ErrorCode init(const char* path) override;
  // The same over an archive opened elsewhere (the memory back end of tests); name is the
  // file name messages quote.
  ErrorCode initArchive(const Alembic::Abc::IArchive& archive, const char* name, const char* objectPath = nullptr);
  void clear() override;
  void updateVoxelMetrics(VoxelLevelEvaluator*) override {}
  void setFPS(float fps) override;
  void setNormals(int mode, float angle) override {
    normalsMode_ = mode;
    smoothingAngle_ = angle;
  }
  void setExactMotionBounds(int value) override { exactMotionBounds_ = value; }
  void setPreviewFaceLimit(int value) override { previewLimits_[0] = value; }
  void setPreviewStrandLimit(int value) override { previewLimits_[1] = value; }
  void setPreviewParticleLimit(int value) override { previewLimits_[2] = value; }
  void setFaceSetMode(int value) override { faceSetMode_ = value; }
  void setUseFullNames(int value) override { useFullNames_ = value; }
  void setTransformSwitch(int value) override { transformSwitch_ = value; }
  void setFloatSettingA(float value) override { floatSettings_[0] = value; }
  void setFloatSettingB(float value) override { floatSettings_[1] = value; }
  void setLoadState(void* state) override { loadState_ = state; }
  void setParams(const MeshFileParams& params) override;
  void setParameters(const AlembicMeshFileParameters* block);
  // Hides the voxels whose bit is clear or whose object is invisible at the current frame;
  // voxels past the bit count are enabled.
  void setVoxelVisibility(const BitSet& enabled) override;
  void setSubdivisionPool(void* pool) override { subdivisionPool_ = static_cast<ThreadManager*>(pool); }
  void setMaterialResolver(MeshMaterialResolver* resolver) override { resolver_ = resolver; }
  void setHostInteger(const int* value) override {
    if (value) hostInteger_ = *value;
  }
  int* getHostInteger() override { return &hostInteger_; }
  void setVoxelRemap(const std::vector<int>& remap) override { remap_ = remap; }
  int remapVoxelIndex(int index) override;
  int getHostListCount() override { return static_cast<int>(hostList_.size()); }
  // An index outside the list gives an empty entry.
  HostListEntry getHostListEntry(int index) override;
  void setHostList(const std::vector<HostListEntry>& list) override { hostList_ = list; }
  MeshSetsData* getMeshSetsData() override { return &meshSets_; }
  uint64_t getNumPrimitives(uint32_t kindMask) override;
  // The same at a given time.
  uint64_t primitivesAt(uint32_t kindMask, double t);
  std::recursive_mutex& computeLock() { return computeLock_; }

  // The parameter-block words that have no setter of the interface.
  void setSortByName(int value) { sortByName_ = value; }
  void setGeometryFlags(int value) { geometryFlags_ = value; }
  void setInstancing(int value) { instancing_ = value; }
  void setNoHairInstancing(int value) { noHairInstancing_ = value; }
  void setSampleMode(int value) { sampleMode_ = value; }
  void setVelocityAttributeName(const std::string& name) { velocityAttribute_ = name; }
  void setVelocityMultiplier(float value) { velocityMultiplier_ = value; }

  void setObjectKinds(uint32_t kinds) { objectKinds_ = kinds; }
  void setSubFrames(int mode, int defaultSteps, float shutterLength, float shutterOffset) {
    subFrameMode_ = mode;
    defaultSubSteps_ = defaultSteps;
    shutterLength_ = shutterLength;
    shutterOffset_ = shutterOffset;
  }
  void setSubdivision(int allMeshes, const MeshSubdivSettings& settings) {
    subdivideAll_ = allMeshes;
    subdivision_ = settings;
  }

  // The evaluation time and motion step of a frame key.
  void frameTime(uint32_t frameKey, double* t, float* s) const;

  // What the voxels read.
  AlembicVoxel* voxel(int index) const;
  double startTime() const { return startTime_; }
  double endTime() const { return endTime_; }
  float frameOffset() const { return frameOffset_; }
  float framesPerSecond() const { return fps_; }
  int geometryFlags() const { return geometryFlags_; }
  int sampleMode() const { return sampleMode_; }
  uint32_t objectKinds() const { return objectKinds_; }
  int subdivideAll() const { return subdivideAll_; }
  const MeshSubdivSettings& subdivision() const { return subdivision_; }
  int buildingPreview() const { return buildingPreview_; }
  void setBuildingPreview(int value) { buildingPreview_ = value; }
  int previewMode() const { return previewMode_; }
  int sortByName() const { return sortByName_; }
  int instancing() const { return instancing_; }
  int subFrameMode() const { return subFrameMode_; }
  int defaultSubSteps() const { return defaultSubSteps_; }
  float shutterLength() const { return shutterLength_; }
  float shutterOffset() const { return shutterOffset_; }
  int sampleModeArgument() const { return sampleModeArgument_; }
  const RefString& previewText() const { return previewText_; }
  float currentFrame() const { return currentFrame_; }
  const int64_t* previewLimits() const { return previewLimits_; }
  int useFullNames() const { return useFullNames_; }
  int velocitySource() const { return velocitySource_; }
  int exactMotionBounds() const { return exactMotionBounds_; }
  int faceSetMode() const { return faceSetMode_; }
  int normalsMode() const { return normalsMode_; }
  float smoothingAngle() const { return smoothingAngle_; }
  ThreadManager* subdivisionPool() const { return subdivisionPool_; }
  void* loadState() const { return loadState_; }
  int meshCount() const { return meshCount_; }
  const std::string& velocityAttributeName() const { return velocityAttribute_; }
  float velocityMultiplier() const { return velocityMultiplier_; }
  float hairWidth() const { return floatSettings_[0]; }
  float particleWidth() const { return floatSettings_[1]; }
  int expandBounds() const { return noHairInstancing_; }
  int hairCount() const { return hairCount_; }
  int particleCount() const { return particleCount_; }

  // The file-wide channel tables: a map channel's number is its position in the table; an
  // attribute channel's is the map-channel count plus its position. -1 for an unknown name.
  int mapChannelNumber(const std::string& name) const;
  int attributeChannelNumber(const std::string& name) const;
  int mapChannelCount() const { return mapChannelCount_; }
  const std::vector<std::string>& mapChannelTable() const { return mapChannelTable_; }
  const std::vector<std::string>& attributeChannelTable() const { return attributeChannelTable_; }
  int indexTotal() const { return indexTotal_; }
  int objectCount() const { return objectCount_; }
  std::size_t resolvedSetCount() const { return resolvedMaterials_.size(); }

  // Object walk: adds the object and its descendants as voxels.
  // Within the walk budget of the current initialisation; stops once it is spent.
  void walkObjects(const Alembic::Abc::IObject& object, std::vector<Alembic::Abc::AbcA::ObjectReaderPtr>& stack);
  void addObject(const Alembic::Abc::IObject& object, std::vector<Alembic::Abc::AbcA::ObjectReaderPtr>& stack);

 private:
  struct CacheEntry {
    MeshVoxel* voxel = nullptr;
    std::atomic<uint32_t> state{0};  // bit 31 built, bits 0-30 holders
    // An object without geometry is never marked built: the same key names another time
    // once the current frame moves. The time it was found empty at spares a second
    // build there (written and read under the compute lock).
    double emptyAt = std::numeric_limits<double>::quiet_NaN();
    float emptyStep = 0.0f;
  };
  static constexpr uint32_t kBuilt = 0x80000000u;

  static ErrorCode readError(const char* first);
  ErrorCode initFrom(const std::function<std::shared_ptr<AlembicArchiveRecord>()>& open, const std::string& first,
                     const char* objectPath);
  void sortVoxelsByName();
  void numberVoxels();
  void buildMapChannelTable(uint32_t kind);
  void buildAttributeChannelTable(uint32_t kind);
  void buildShaderSets();
  CacheEntry* cacheEntry(uint64_t key);
  // Null when the object has no geometry at t, or (with *failed set) when reading it failed.
  MeshVoxel* buildGuarded(AlembicVoxel& voxel, int index, double t, float s, bool* failed);
  static void freeVoxel(MeshVoxel* voxel);
  // One log line per file for voxels whose data could not be read.
  void noteReadFailure(int index, const char* what);

  void* loadState_ = nullptr;
  std::string fileName_;
  double startTime_ = 3.4028234663852886e38;
  double endTime_ = -3.4028234663852886e38;
  float fps_ = 24.0f;
  float frameOffset_ = 0;
  float currentFrame_ = 1.0f;
  int sortByName_ = 0;
  int geometryFlags_ = 0;
  int subFrameMode_ = 0;
  int defaultSubSteps_ = 1;
  float shutterLength_ = 1.0f;
  float shutterOffset_ = 0.5f;
  int normalsMode_ = 0;
  float smoothingAngle_ = 30.0f;
  int exactMotionBounds_ = 0;
  int64_t previewLimits_[3] = {10000, 1000, 20000};
  int faceSetMode_ = 1;
  int transformSwitch_ = 1;
  int useFullNames_ = 0;
  float floatSettings_[2] = {1.0f, 1.0f};
  float velocityMultiplier_ = 1.0f;
  int noHairInstancing_ = 0;
  int sampleMode_ = 0;
  int sampleModeArgument_ = 0;
  RefString previewText_;
  int velocitySource_ = 0;
  uint32_t objectKinds_ = 255;
  int buildingPreview_ = 0;
  int meshCount_ = 0, hairCount_ = 0, particleCount_ = 0;
  unsigned nextMaterialBase_ = 0;
  unsigned nextObjectId_ = 0;
  int hostInteger_ = -1;
  DefaultMeshSetsData meshSets_;
  std::unordered_map<std::string, int> mapChannelMap_;
  std::vector<std::string> mapChannelTable_;
  int mapChannelCount_ = 0;
  std::unordered_map<std::string, int> attributeChannelMap_;
  std::vector<std::string> attributeChannelTable_;
  int indexTotal_ = 0;
  int objectCount_ = 0;
  std::string velocityAttribute_;
  int subdivideAll_ = 0;
  MeshSubdivSettings subdivision_;
  std::atomic<int> previewMode_{0};
  // Recursive: the preview's build asks for voxels while it holds the lock.
  std::recursive_mutex computeLock_;
  std::atomic<uint32_t> cacheLock_{0};
  std::vector<std::unique_ptr<AlembicVoxel>> voxels_;
  HashMap<uint64_t, CacheEntry*> cache_{10, 0.8f, 0.25f};
  std::vector<ResolvedMaterial> resolvedMaterials_;
  int instancing_ = 0;
  std::vector<HostListEntry> hostList_;
  std::map<Alembic::Util::Digest, int> instanceDigests_;
  ThreadManager* subdivisionPool_ = nullptr;
  MeshMaterialResolver* resolver_ = nullptr;
  std::vector<int> remap_;
  std::atomic<bool> buildFailureLogged_{false};
  WalkBudget walkBudget_;
};

}  // namespace ZUtils

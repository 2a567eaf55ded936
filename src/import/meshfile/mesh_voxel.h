#pragma once
// One voxel of a mesh file in memory: typed channels found by id, loaded from and saved
// to a .zemesh voxel record.
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>

#include "foundation/checked_allocator.h"
#include "import/meshfile/mesh_channel.h"
#include "import/meshfile/mesh_error.h"
#include "import/meshfile/mesh_subdiv_settings.h"
#include "import/meshfile/mesh_transform.h"
#include "import/meshfile/mesh_view_provider.h"
#include "import/meshfile/stream_io.h"

namespace ZUtils {

class ThreadManager;
class MeshErrorSink;
struct TriDataInd;
struct PCTriProcessor;
template <class Item, class Processor>
class DiskExtractOctree;
using VoxelOctree = DiskExtractOctree<TriDataInd, PCTriProcessor>;

// A voxel's channels; throws ZUtils::ExceptionMsg when it cannot grow.
using MeshChannelList = CheckedVector<MeshChannel>;

class MeshVoxel {
 public:
  MeshVoxel();
  ~MeshVoxel();
  MeshVoxel(const MeshVoxel&) = delete;
  MeshVoxel& operator=(const MeshVoxel&) = delete;

  // Reads the voxel record at the stream's position. The refinement settings are the
  // mesh file's; they may be null. Memory that cannot be had is an error like any other.
  ErrorCode load(PStream& stream, float frameFraction, const int* requestedLevel = nullptr,
                 const float* pixelScale = nullptr, const MeshViewContext* viewContext = nullptr);
  // Writes the voxel record at the stream's position; channels above 16 bytes are compressed.
  ErrorCode save(PStream& stream);

  MeshChannel* getChannel(uint16_t id);
  const MeshChannel* getChannel(uint16_t id) const;
  void sortChannels();
  uint64_t memorySize() const;
  void freeChannels();

  // A producer hands over its channels; owned buffers pass to the voxel.
  void setChannels(MeshChannelList channels);
  // The new list, followed by the current channels of bytes, kept as they are; every other
  // current channel's own data is freed. Sorted by id when the voxel was. On failure
  // (ExceptionMsg) the new channels are freed and the voxel is unchanged.
  void replaceChannels(MeshChannelList channels);

  // Refines the voxel's mesh in place, on the pool or on one made for the call. Nothing
  // changes without positions and triangles, for a level outside 1 to 15, when the output
  // would not fit in channels, or when memory runs short.
  void subdivide(const MeshSubdivSettings& settings, ThreadManager* pool);
  int channelCount() const { return static_cast<int>(channels_.size()); }
  const MeshChannel& channelAt(int i) const { return channels_[i]; }
  MeshChannel& channelAt(int i) { return channels_[i]; }

  void setLoadState(void* state) { shared_.loadState = state; }
  void* loadState() const { return shared_.loadState; }
  void setPreviewMode(bool on);
  bool previewMode() const;

  // The transform at x in [0, 1] of the motion interval from channel 47; false without keys.
  bool sampleKeyChannel(MeshTransform* out, float x) const;

  int voxelIndex = 0;
  int frameIndex = INT_MIN;  // INT_MIN: not loaded from a frame of a file
  float levelMetric = 0;
  MeshViewProvider* viewProvider = nullptr;
  // Told when stored levels are unusable and the voxel falls back to level 0.
  MeshErrorSink* errorSink = nullptr;

  // The voxel owns a disk-extraction octree handed to it and destroys it with its channels.
  void setDiskExtractOctree(VoxelOctree* octree);

  bool levelOfDetailActive() const { return lodActive_; }
  int selectedLevel() const { return selectedLevel_; }
  int levelCount() const { return levelCount_; }
  bool isSorted() const { return sorted_; }
  // Number of map channels of the level record; -1 without a record.
  int levelMapChannels() const { return levelRecord_ ? levelRecord_->mapChannels : -1; }

 private:
  // Part of the voxel itself, so that making a voxel allocates nothing that can fail.
  struct SharedState {
    mutable std::mutex lock;
    void* loadState = nullptr;
    uint8_t* channelBuffer = nullptr;
  };
  struct LevelRecord {
    void* holder = nullptr;
    int mapChannels = 0;
    void* loadState = nullptr;
  };

  ErrorCode loadChannels(PStream& stream, float frameFraction, const int* requestedLevel,
                         const float* pixelScale, const MeshViewContext* viewContext);
  // Fills a multi-level voxel's geometry channels (mesh_voxel_levels.cpp): one stored
  // level, or for the view provider the mesh refined for its viewer. Allocates the
  // channel-data buffer for its channels and for bufferSize bytes more, which the load
  // places from the cursor on.
  ErrorCode loadLevels(PStream& stream, const CheckedVector<uint64_t>& offsets, int requestedLevel,
                       float pixelScale, const MeshViewContext& context, uint64_t* bufferSize,
                       uint64_t* cursor);
  struct LevelFallback;
  ErrorCode loadFixedLevel(PStream& stream, const CheckedVector<uint64_t>& offsets, int level,
                           uint64_t* bufferSize, uint64_t* cursor, LevelFallback* fallback);
  ErrorCode loadAdaptive(PStream& stream, const CheckedVector<uint64_t>& offsets, float pixelScale,
                         const MeshViewContext& context, uint64_t* bufferSize, uint64_t* cursor,
                         LevelFallback* fallback);
  int channelIndex(uint16_t id) const;
  void releaseLevelChannels();
  ErrorCode saveChannels(PStream& stream);
  void chooseLevel(const MeshChannel& levelTable);
  bool skippedByLevel(uint16_t id, int mapChannels) const;
  bool isLevelChannel(uint16_t id, int mapChannels) const;
  void applyMotionOffset(float frameFraction);
  void reset();

  SharedState shared_;
  bool preview_ = false;
  std::optional<LevelRecord> levelRecord_;
  bool lodActive_ = false;
  int selectedLevel_ = -1;
  int levelCount_ = 0;
  MeshChannelList channels_;
  bool sorted_ = false;
  VoxelOctree* octree_ = nullptr;
};

// True when a channel id belongs to the base geometry that level data replaces.
bool isBaseChannel(uint16_t id);

}  // namespace ZUtils

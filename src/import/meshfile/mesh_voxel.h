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
#include "import/meshfile/mesh_transform.h"
#include "import/meshfile/stream_io.h"

namespace ZUtils {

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
                 const float* pixelScale = nullptr, const uint8_t* viewContext = nullptr);
  // Writes the voxel record at the stream's position; channels above 16 bytes are compressed.
  ErrorCode save(PStream& stream);

  MeshChannel* getChannel(uint16_t id);
  const MeshChannel* getChannel(uint16_t id) const;
  void sortChannels();
  uint64_t memorySize() const;
  void freeChannels();

  // A producer hands over its channels; owned buffers pass to the voxel.
  void setChannels(MeshChannelList channels);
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
  void* viewProvider = nullptr;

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

  ErrorCode loadChannels(PStream& stream, float frameFraction, const int* requestedLevel);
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
};

// True when a channel id belongs to the base geometry that level data replaces.
bool isBaseChannel(uint16_t id);

}  // namespace ZUtils

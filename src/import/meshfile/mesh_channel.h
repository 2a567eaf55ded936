#pragma once
// One typed channel of a voxel: an array of fixed-size elements found by its id.
#include <cstdint>
#include <vector>

namespace ZUtils {

enum MeshChannelFlags : uint32_t {
  kChannelPerVertex = 0x1,
  kChannelIndices = 0x2,
  kChannelBytes = 0x4,
  kChannelFaceRecords = 0x8,
  kChannelCompressed = 0x10,
  kChannelNameLists = 0x20,
  kChannelOwnsData = 0x400,  // in memory only
  kChannelParticles = 0x2000,
  kChannelFromColour = 0x4000,
};

// Channel ids of the proxy format; ids not listed are carried through unread.
enum MeshChannelId : uint16_t {
  kChannelVertices = 0,
  kChannelFaces = 1,
  kChannelNormals = 4,
  kChannelNormalFaces = 5,
  kChannelFaceInfo = 6,
  kChannelVelocities = 7,
  kChannelNameBlock = 8,
  kChannelObjectId = 9,
  kChannelLevelTable = 10,
  kChannelMeshSets = 12,
  kChannelUserAttributes = 13,
  kChannelHairVertices = 14,
  kChannelHairStrands = 15,
  kChannelHairVelocities = 17,
  kChannelParticlePositions = 30,
  kChannelParticleValues = 31,
  kChannelParticleVelocities = 32,
  kChannelHairSets = 36,
  kChannelParticleSets = 37,
  kChannelPreviewString = 39,
  kChannelCreaseEdges = 40,
  kChannelCreaseSharpness = 41,
  kChannelCorners = 42,
  kChannelCornerSharpness = 43,
  kChannelPolygons = 44,
  kChannelFrameOffset = 45,
  kChannelTransformKeys = 47,
  kChannelInstanceOf = 48,
  kChannelInstances = 49,
  kChannelVoxelIndex = 50,
  kChannelMeshSetEntry = 52,
  kChannelMaterialPaths = 53,
  kChannelStringLists = 54,
  kChannelLevelBase = 100,
  kChannelLevelBase2 = 200,
  kChannelLevelBase3 = 300,
  kChannelMapBase = 1000,
  kChannelMapFacesBase = 2000,
  kChannelLevelMapBase = 3000,
  kChannelMultiLevelFirst = 30000,
  kChannelMultiLevelLast = 37039,
};

constexpr int kMaxMapChannels = 100;

struct MeshChannel {
  uint32_t elementSize = 0;
  uint32_t elementCount = 0;
  uint16_t id = 0;
  uint16_t dependentId = 0;
  uint32_t flags = 0;
  void* data = nullptr;

  // Sets the fields with no data; `allocate` gives the channel a zeroed buffer of its own.
  void init(uint32_t elementSize, uint32_t elementCount, uint16_t id, uint16_t dependentId, uint32_t flags,
            bool allocate);
  // Sets the fields and gives the channel a buffer of its own holding a copy of `source`
  // (left unset when null); throws std::bad_alloc.
  void initCopy(uint32_t elementSize, uint32_t elementCount, uint16_t id, uint16_t dependentId,
                uint32_t flags, const void* source);
  // One element holding the zero-terminated text; a null text changes nothing.
  void initFromString(uint16_t id, const char* text);
  bool isValid() const { return data && elementCount && elementSize; }
  bool ownsData() const { return flags & kChannelOwnsData; }
  void freeData();
  uint64_t byteSize() const { return uint64_t{elementSize} * elementCount; }
  uint32_t checksum() const;

  template <typename T>
  T* as() {
    return static_cast<T*>(data);
  }
  template <typename T>
  const T* as() const {
    return static_cast<const T*>(data);
  }
};

// A channel of its own holding a copy of `values`, as elements of `elementSize` bytes;
// throws std::bad_alloc.
template <typename T>
MeshChannel channelFromValues(uint16_t id, uint16_t dependentId, uint32_t flags, const std::vector<T>& values,
                              uint32_t elementSize) {
  MeshChannel channel;
  channel.initCopy(elementSize, static_cast<uint32_t>(values.size() * sizeof(T) / elementSize), id,
                   dependentId, flags, values.data());
  return channel;
}

// Wrapping sum of the header fields and of the data as little-endian words and trailing bytes.
uint32_t channelChecksum(const MeshChannel& channel, uint32_t writtenFlags);

}  // namespace ZUtils

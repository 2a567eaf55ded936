#pragma once
// The bytes of a .zemesh proxy file: header, table offset, voxel table and channel data.
// All numbers are little-endian and nothing is padded.
#include <cstdint>

#include "foundation/checked_allocator.h"
#include "import/meshfile/mesh_channel.h"
#include "import/meshfile/mesh_error.h"
#include "import/meshfile/stream_io.h"

namespace ZUtils {

constexpr char kZemeshId[7] = {'z', 'e', 'm', 'e', 's', 'h', 0};
constexpr char kLegacyZemeshId[4] = {'z', 'e', 't', 'h'};
constexpr uint32_t kZemeshVersion = 4096;
constexpr uint32_t kTableEntrySize = 36;
constexpr uint32_t kChannelHeaderSize = 16;
// One channel's data and one frame's table both stay below 2 GiB.
constexpr uint64_t kMaxChannelBytes = uint64_t{1} << 31;
constexpr uint32_t kMaxVoxelsPerFrame = 59652323;

enum VoxelFlags : uint32_t {
  kVoxelMesh = 0x1,
  kVoxelPreview = 0x2,
  kVoxelHair = 0x4,
  kVoxelParticles = 0x10,
  kVoxelKindMask = 0x1f,
  kVoxelHasInstances = 0x20000000,
  kVoxelInstance = 0x40000000,
  kVoxelHidden = 0x80000000,
};

struct MeshBox {
  float min[3] = {1e20f, 1e20f, 1e20f};
  float max[3] = {-1e20f, -1e20f, -1e20f};

  bool empty() const { return min[0] > max[0] || min[1] > max[1] || min[2] > max[2]; }
  void extend(const MeshBox& other);
  void extend(const float point[3]);
  bool operator==(const MeshBox& other) const;
};

struct VoxelTableEntry {
  uint64_t position = 0;
  MeshBox box;
  uint32_t flags = 0;

  void decode(const uint8_t bytes[kTableEntrySize]);
  void encode(uint8_t bytes[kTableEntrySize]) const;
};

// One frame's voxel table. Like the other containers of the reader and the
// writers it throws ZUtils::ExceptionMsg when memory is short; their entry points
// turn that into an error record.
using VoxelTable = CheckedVector<VoxelTableEntry>;

ErrorCode readHeader(PStream& stream);
ErrorCode writeHeader(PStream& stream);
// Reads the u64 table offset (never 0) and seeks to it.
ErrorCode readTableOffsetAndSeekTo(PStream& stream, uint64_t* offset = nullptr);

// Reads n table entries at the stream's position. Refuses a count that the rest of the
// file cannot hold before allocating anything.
ErrorCode readTableEntries(PStream& stream, uint32_t n, VoxelTable& entries);
ErrorCode writeTableEntries(PStream& stream, const VoxelTable& entries);

// Reads or skips one channel's data block at the stream's position. Without a buffer the
// channel gets one of its own. `compressedLength`, when given, receives L of a compressed block.
// Memory that cannot be had is an error record, like any other failure.
ErrorCode readChannelData(PStream& stream, MeshChannel& channel, bool skip,
                          uint32_t* compressedLength = nullptr);

// The largest size a zlib stream of `compressed` bytes can inflate to.
uint64_t maxInflatedSize(uint64_t compressed);

}  // namespace ZUtils

// The multi-level part of the voxel load: one stored level read in place of level 0,
// or the mesh refined for a viewer. Level channels come from the file, so they are
// checked before any of their values is used as an index; a voxel whose levels fail
// the check loads as its level-0 mesh, and the mesh file's error sink is told once.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "import/meshfile/level_refiner.h"
#include "import/meshfile/mesh_interface.h"
#include "import/meshfile/mesh_voxel.h"
#include "import/meshfile/multi_level_channels.h"
#include "import/meshfile/zemesh_format.h"
#include "zeth/valloc.h"

namespace ZUtils {

namespace {

constexpr const char* kLevelsWhere = "ZUtils::MeshVoxel::loadLevels";

// Adds 7 and clears the low three bits: 0 stays 0, 8 stays 8, 13 becomes 16. Blocks laid out with
// it start a multiple of 8 bytes after the cursor.
uint64_t roundUp8(uint64_t n) {
  return (n + 7) & ~uint64_t{7};
}

bool isMapChannel(uint16_t id) {
  return id >= kChannelMapBase && id < kChannelMapBase + kMaxMapChannels;
}

bool isMapFacesChannel(uint16_t id) {
  return id >= kChannelMapFacesBase && id < kChannelMapFacesBase + kMaxMapChannels;
}

// Inclusive at both ends, unlike the two map ranges above.
bool isLevelChannelId(uint16_t id) {
  return id >= kChannelMultiLevelFirst && id <= kChannelMultiLevelLast;
}

// The channel a slot of a fixed level-k load is read from; -1 when the slot is not one.
int fixedLevelSource(uint16_t id, int k) {
  // Map values have no per-level copy in this load: the slot reads its own block whatever k is,
  // and the triangles that index it change with the level.
  if (isMapChannel(id)) return id;
  bool geometry = id == kChannelVertices || id == kChannelFaces || id == kChannelNormals ||
                  id == kChannelNormalFaces || id == kChannelFaceInfo || isMapFacesChannel(id);
  if (!geometry) return -1;
  // Level 0 is the base geometry itself, so slot and source are the same id.
  if (k == 0) return id;
  switch (id) {
    case kChannelVertices:
      return levelPositionsChannel(k);
    case kChannelFaces:
      return levelTrianglesChannel(k);
    case kChannelNormals:
      return levelNormalsChannel(k);
    case kChannelNormalFaces:
      return levelNormalTrianglesChannel(k);
    case kChannelFaceInfo:
      return levelFaceInfoChannel(k);
    default:
      // The geometry test above leaves just map face ids for this case. The offset from the base
      // is the map's number: base + 2 at level 3 asks for map 2's triangles of level 3.
      return levelMapTrianglesChannel(id - kChannelMapFacesBase, k);
  }
}

}  // namespace

// Why stored levels cannot be used, kept apart from ErrorCode: an ErrorCode ends the load, while a
// reason set here makes loadLevels try again with level 0. A level of -1 means no reason was set.
struct MeshVoxel::LevelFallback {
  int level = -1;
  char what[160] = {};

  // The attribute counts the implicit this as argument 1, so the format is argument 3 and its
  // values start at 4. Text longer than the array is cut and still terminated.
  void set(int atLevel, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    // The first reason wins, so callers may go on checking after a fault without losing its cause.
    if (level >= 0) return;
    level = atLevel;
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
  }
};

// Linear search in list order, so with repeated ids the lowest index is returned. The result also
// indexes the load's offsets.
int MeshVoxel::channelIndex(uint16_t id) const {
  for (size_t i = 0; i < channels_.size(); ++i)
    if (channels_[i].id == id) return static_cast<int>(i);
  return -1;
}

// Drops the data but keeps the entries, so channel indexes stay valid.
void MeshVoxel::releaseLevelChannels() {
  for (MeshChannel& channel : channels_)
    if (isLevelChannelId(channel.id)) channel.freeData();
}

// On entry *bufferSize is the room the other channels need; on success it also covers the
// geometry, and *cursor has moved past it. The adaptive path runs when a view provider is set, the
// fixed one otherwise. An ErrorCode from either goes straight to the caller, while a filled
// fallback leads to a second pass at level 0.
ErrorCode MeshVoxel::loadLevels(PStream& stream, const CheckedVector<uint64_t>& offsets, int requestedLevel,
                                float pixelScale, const MeshViewContext& context, uint64_t* bufferSize,
                                uint64_t* cursor) {
  int base = channelIndex(kChannelVertices);
  // A voxel without positions or with fewer than two levels returns success with nothing allocated
  // or moved.
  if (base < 0 || storedLevelCount(channels_[base].flags) < 2) return {};
  const uint64_t runningSize = *bufferSize;
  const uint64_t firstCursor = *cursor;
  LevelFallback fallback;
  ErrorCode error = viewProvider
                        ? loadAdaptive(stream, offsets, pixelScale, context, bufferSize, cursor, &fallback)
                        : loadFixedLevel(stream, offsets, requestedLevel, bufferSize, cursor, &fallback);
  if (error) return error;
  if (fallback.level >= 0) {
    if (errorSink)
      errorSink->reportError(meshError(kLevelsWhere, -1,
                                       "Multi-level voxel %d: level %d of %d is unusable (%s); "
                                       "loading its level-0 mesh",
                                       voxelIndex, fallback.level, storedLevelCount(channels_[base].flags),
                                       fallback.what));
    // loadAdaptive may have stopped with some channels already read into buffers of their own.
    // Those are dropped before level 0 is read; the level table is kept.
    for (MeshChannel& channel : channels_)
      if (isLevelChannelId(channel.id) || (isBaseChannel(channel.id) && channel.id != kChannelLevelTable))
        channel.freeData();
    vfree(shared_.channelBuffer);
    shared_.channelBuffer = nullptr;
    *bufferSize = runningSize;
    *cursor = firstCursor;
    // A fresh record is needed because the first one keeps its old reason.
    LevelFallback again;
    if (ErrorCode error = loadFixedLevel(stream, offsets, 0, bufferSize, cursor, &again)) return error;
    // Level 0 has nothing further to fall back to, so a fault here becomes an error.
    if (again.level >= 0)
      return meshError(kLevelsWhere, -1, "Multi-level voxel %d: %s", voxelIndex, again.what);
  }
  // The base slots now hold the result. On the adaptive path the level channels may still own the
  // data that was refined, which is no longer needed.
  releaseLevelChannels();
  return {};
}

// Works in stages: pair slots with sources, allocate, read, check the indices, then point the
// slots at the buffer. The channel list is not changed before the last stage, so a fallback leaves
// it as it was.
ErrorCode MeshVoxel::loadFixedLevel(PStream& stream, const CheckedVector<uint64_t>& offsets, int level,
                                    uint64_t* bufferSize, uint64_t* cursor, LevelFallback* fallback) {
  // The position channel must exist; loadLevels has checked that.
  const int levels = storedLevelCount(getChannel(kChannelVertices)->flags);
  // With 4 stored levels, a request for 9 gives level 3 and one for -2 gives level 0.
  const int k = std::clamp(level, 0, levels - 1);
  // Both are indexes into channels_: slot is the channel that receives the data, source the one
  // whose stored block is read.
  struct Slot {
    int slot, source;
    uint64_t at;  // from the cursor
  };
  CheckedVector<Slot> slots;
  uint64_t own = 0;
  for (size_t i = 0; i < channels_.size(); ++i) {
    int sourceId = fixedLevelSource(channels_[i].id, k);
    if (sourceId < 0) continue;
    // Level 0 reads every channel from its own block, also where ids repeat.
    int source = k == 0 ? static_cast<int>(i) : channelIndex(static_cast<uint16_t>(sourceId));
    if (source < 0) {
      fallback->set(k, "channel %d is missing", sourceId);
      return {};
    }
    // The slot later takes the source's count but keeps its own element size, so the two sizes
    // must agree.
    if (channels_[source].elementSize != channels_[i].elementSize) {
      fallback->set(k, "channel %d holds elements of %u bytes, not %u", sourceId,
                    channels_[source].elementSize, channels_[i].elementSize);
      return {};
    }
    slots.push_back({static_cast<int>(i), source, own});
    // Blocks of 36 and 20 bytes land at 0 and 40, and own ends at 64.
    own += roundUp8(channels_[source].byteSize());
  }

  // One allocation serves the geometry and the caller's remaining channels.
  const uint64_t total = *bufferSize + own;
  uint8_t* buffer = nullptr;
  if (total) {
    buffer = static_cast<uint8_t*>(vmalloc(total));
    if (!buffer)
      return meshError(kLevelsWhere, -1, "Cannot allocate %llu bytes for the channels",
                       static_cast<unsigned long long>(total));
  }
  // Stored before the reads, so a read error returns with the buffer still reachable from the
  // voxel.
  shared_.channelBuffer = buffer;
  // Each level channel is read with its own header: its compression need not be the slot's.
  for (const Slot& s : slots) {
    // An empty channel has nothing to read (and no room in the buffer to read into).
    if (channels_[s.source].byteSize() == 0) continue;
    // Reading through a copy leaves the listed channel untouched if the level is rejected. The
    // cleared flag marks the memory as belonging to the voxel's buffer.
    MeshChannel view = channels_[s.source];
    view.flags &= ~kChannelOwnsData;
    view.data = buffer + *cursor + s.at;
    if (ErrorCode error = seekTo(stream, offsets[s.source])) return error;
    if (ErrorCode error = readChannelData(stream, view, false)) return error;
  }

  if (k > 0) {
    // Finds the planned read by the slot's id, not the source's; null when the voxel has no such
    // slot.
    auto read = [&](uint16_t slotId) -> const Slot* {
      for (const Slot& s : slots)
        if (channels_[s.slot].id == slotId) return &s;
      return nullptr;
    };
    auto indicesInside = [&](uint16_t indexSlot, uint16_t valueSlot) {
      const Slot* indices = read(indexSlot);
      const Slot* values = read(valueSlot);
      // With either channel absent there is no pair to compare, which counts as a pass.
      if (!indices || !values) return true;
      const MeshChannel& triangles = channels_[indices->source];
      if (triangles.elementSize != 12) return false;
      // The limit is the source's count, because the slot still holds its old one. A level with
      // 500 vertices read into a slot of 100 is checked against 500.
      return indicesBelow(reinterpret_cast<const uint32_t*>(buffer + *cursor + indices->at),
                          triangles.elementCount, channels_[values->source].elementCount);
    };
    const char* fault = nullptr;
    if (!indicesInside(kChannelFaces, kChannelVertices))
      fault = "a triangle indexes past the level's vertices";
    if (!fault && !indicesInside(kChannelNormalFaces, kChannelNormals))
      fault = "a normal triangle indexes past the level's normals";
    for (int m = 0; m < kMaxMapChannels && !fault; ++m)
      if (!indicesInside(static_cast<uint16_t>(kChannelMapFacesBase + m),
                         static_cast<uint16_t>(kChannelMapBase + m)))
        fault = "a map triangle indexes past the map coordinates";
    // Freeing the buffer and clearing the pointer belong together: loadLevels passes the same
    // pointer to vfree before it tries again.
    if (fault) {
      vfree(buffer);
      shared_.channelBuffer = nullptr;
      fallback->set(k, "%s", fault);
      return {};
    }
  }

  // The slot takes the level's count; the level channel keeps the slot's old one.
  CheckedVector<uint32_t> counts(channels_.size());
  // Taken before the loop exchanges counts. Where slot ids repeat, two slots can share a source,
  // and the second must still see that source's original count.
  for (size_t i = 0; i < channels_.size(); ++i) counts[i] = channels_[i].elementCount;
  for (const Slot& s : slots) {
    MeshChannel& slot = channels_[s.slot];
    // Releases what the slot held before its pointer is replaced.
    slot.freeData();
    slot.data = buffer + *cursor + s.at;
    slot.flags &= ~kChannelOwnsData;
    slot.elementCount = counts[s.source];
    if (s.source != s.slot) channels_[s.source].elementCount = counts[s.slot];
  }
  *cursor += own;
  *bufferSize = total;
  return {};
}

// Reads level 0 into buffers the channels own, lets the refiner decide how deep to go, reads those
// levels, then refines into the voxel's buffer. The base channels keep their level-0 data until
// the final loop, since the refiner reads from it. Needs a view provider and a position channel.
ErrorCode MeshVoxel::loadAdaptive(PStream& stream, const CheckedVector<uint64_t>& offsets, float pixelScale,
                                  const MeshViewContext& context, uint64_t* bufferSize, uint64_t* cursor,
                                  LevelFallback* fallback) {
  const int base = channelIndex(kChannelVertices);
  const int levelCount = storedLevelCount(channels_[base].flags);
  // Gives -1 both for a dependent id of 0 and for an id the voxel does not hold.
  auto dependent = [&](int index) {
    uint16_t id = channels_[index].dependentId;
    return id ? channelIndex(id) : -1;
  };
  // Data already present means the channel was read, so a channel serving two roles, such as
  // triangles shared with normals, is not read twice.
  auto readOwned = [&](int index) -> ErrorCode {
    MeshChannel& channel = channels_[index];
    if (channel.data) return {};
    if (ErrorCode error = seekTo(stream, offsets[index])) return error;
    return readChannelData(stream, channel, false);
  };
  auto triples = [&](int index) { return channels_[index].elementSize == 12; };
  auto floats = [&](int index) { return channels_[index].as<float>(); };
  auto indices = [&](int index) { return channels_[index].as<uint32_t>(); };
  auto count = [&](int index) { return channels_[index].elementCount; };

  const int triangles = dependent(base);
  const int metric = channelIndex(kLevelMetricChannel);
  // The comma expression records the reason and returns an empty ErrorCode: to the caller this is
  // no error, and loadLevels looks at the fallback.
  if (triangles < 0) return fallback->set(0, "no triangle channel"), ErrorCode{};
  if (metric < 0) return fallback->set(0, "no refinement metric"), ErrorCode{};
  const int normals = channelIndex(kChannelNormals);
  const int normalTriangles = normals >= 0 ? dependent(normals) : -1;
  const int faceInfo = channelIndex(kChannelFaceInfo);
  CheckedVector<int> mapList;
  for (size_t i = 0; i < channels_.size(); ++i)
    if (isMapChannel(channels_[i].id)) mapList.push_back(static_cast<int>(i));
  int mapTriangles = -1;
  if (!mapList.empty()) {
    // The last map channel speaks for all of them. The refiner takes a single map triangle array,
    // and deeper levels are asked for map 0's triangles, so the index channel must be the first
    // map's.
    uint16_t id = channels_[mapList.back()].dependentId;
    mapTriangles = dependent(mapList.back());
    if (mapTriangles >= 0 && id != kChannelMapFacesBase)
      return fallback->set(0, "map channels index through channel %u, not %u", id, kChannelMapFacesBase),
             ErrorCode{};
    if (mapTriangles >= 0 && channelIndex(kChannelMapBase) < 0)
      return fallback->set(0, "map channel %u is missing", kChannelMapBase), ErrorCode{};
  }

  RefinementParts parts;
  // Normals take part when their triangle channel is there too; otherwise the refinement leaves
  // them out.
  parts.normals = normals >= 0 && normalTriangles >= 0;
  parts.faceInfo = faceInfo >= 0;
  CheckedVector<StoredMapChannel> maps;
  uint32_t mapBound = 0;

  for (int index : {base, triangles, metric})
    if (ErrorCode error = readOwned(index)) return error;
  if (parts.normals)
    for (int index : {normals, normalTriangles})
      if (ErrorCode error = readOwned(index)) return error;
  if (mapTriangles >= 0) {
    for (int index : mapList)
      if (ErrorCode error = readOwned(index)) return error;
    if (ErrorCode error = readOwned(mapTriangles)) return error;
    // One triangle array indexes all maps, so an index must fit the shortest: maps of 400 and 380
    // values give a bound of 380. The start value is always replaced, as mapList is not empty
    // here.
    mapBound = UINT32_MAX;
    for (int index : mapList) {
      maps.push_back({channels_[index].as<uint8_t>(), count(index), channels_[index].elementSize});
      mapBound = std::min(mapBound, count(index));
    }
    // Taken after the last push_back, which could have moved the array.
    parts.maps = maps.data();
    parts.mapCount = static_cast<int>(maps.size());
  }
  if (parts.faceInfo)
    if (ErrorCode error = readOwned(faceInfo)) return error;

  // Entries of -1 stand for absent parts and are skipped. Returns true once a reason has been
  // recorded.
  auto wrongSize = [&](int level, std::initializer_list<int> channels) {
    for (int index : channels) {
      if (index >= 0 && !triples(index)) {
        fallback->set(level, "channel %u does not hold three values of 4 bytes", channels_[index].id);
        return true;
      }
    }
    return false;
  };
  // Must come before fill, which treats these channels as plain float or uint32_t arrays.
  if (wrongSize(0, {base, triangles, parts.normals ? normals : -1, parts.normals ? normalTriangles : -1,
                    parts.faceInfo ? faceInfo : -1, mapTriangles}))
    return {};
  if (channels_[metric].elementSize != 4)
    return fallback->set(0, "the metric is not one float per vertex"), ErrorCode{};

  StoredLevel levels[kMaxStoredLevels + 1];
  // The arguments are channel indexes. Those of an absent part may be -1, and the parts tests keep
  // them from being used.
  auto fill = [&](StoredLevel& level, int p, int t, int n, int nt, int fi, int mt) {
    level.positions = floats(p), level.positionCount = count(p);
    level.triangles = indices(t), level.triangleCount = count(t);
    if (parts.normals) {
      level.normals = floats(n), level.normalCount = count(n);
      level.normalTriangles = indices(nt), level.normalTriangleCount = count(nt);
    }
    if (parts.faceInfo) level.faceInfo = indices(fi), level.faceInfoCount = count(fi);
    if (parts.mapCount) level.mapTriangles = indices(mt), level.mapTriangleCount = count(mt);
  };
  fill(levels[0], base, triangles, normals, normalTriangles, faceInfo, mapTriangles);
  const uint32_t metricCount = count(metric);
  // Level 0 is checked on its own first, because the refiner walks it to find out which deeper
  // levels to read.
  if (LevelFault fault = checkStoredLevels(levels, 0, parts, metricCount, mapBound))
    return fallback->set(fault.level, "%s", fault.what), ErrorCode{};

  // If the provider leaves a and b alone, the quotient is 0 and so is q.
  float a = 0, b = 1, viewer[4] = {};
  viewProvider->getViewParameters(&a, &b, viewer, context);
  // The angle is in radians: a = 0.5, b = 1 and a pixelScale of 0.01 give about 0.00546.
  const float q = std::tan(a / b) * pixelScale;
  LevelRefiner refiner(levelCount);
  // The last level the loop below has to read; at 0 no stored level beyond the base is loaded.
  const int deepest = refiner.queueLevelZero(levels[0], floats(metric), q, viewer);

  for (int k = 1; k <= deepest; ++k) {
    // An id of 0 counts as missing too. The calls below can run on after a fault, since the first
    // reason is kept and the test after them catches it.
    auto need = [&](int id) {
      int index = id ? channelIndex(static_cast<uint16_t>(id)) : -1;
      if (index < 0) fallback->set(k, "channel %d is missing", id);
      return index;
    };
    int p = need(levelPositionsChannel(k));
    int t = p >= 0 ? need(channels_[p].dependentId) : -1;
    int n = parts.normals ? need(levelNormalsChannel(k)) : -1;
    int nt = n >= 0 ? need(channels_[n].dependentId) : -1;
    int fi = parts.faceInfo ? need(levelFaceInfoChannel(k)) : -1;
    int mt = parts.mapCount ? need(levelMapTrianglesChannel(0, k)) : -1;
    if (fallback->level >= 0) return {};
    // Positions and normals of levels no vertex reaches are only counted.
    const bool blended = k >= refiner.lowestBlendedLevel();
    for (int index : {blended ? p : -1, t, blended ? n : -1, nt, fi, mt})
      if (index >= 0)
        if (ErrorCode error = readOwned(index)) return error;
    // Element sizes belong to the channel entries, so position and normal channels that were not
    // read are checked as well.
    if (wrongSize(k, {p, t, n, nt, fi, mt})) return {};
    fill(levels[k], p, t, n, nt, fi, mt);
  }
  // Runs over all loaded levels together, and must pass before the refiner follows their indices.
  if (LevelFault fault = checkStoredLevels(levels, deepest, parts, metricCount, mapBound))
    return fallback->set(fault.level, "%s", fault.what), ErrorCode{};

  // The refinement writes straight into the voxel's buffer, each array at room for its
  // bound; the arrays are then moved together and the buffer cut to their sizes.
  const RefinedCounts bound = refiner.bounds(levels, parts);
  // One channel can serve as both triangle lists. The refiner still writes two arrays, so the
  // second goes to scratch and is compared afterwards.
  const bool sharedNormals = parts.normals && normalTriangles == triangles;
  // Here at counts from the start of the buffer, not from the cursor. The bytes field first holds
  // the bound and later the size really used.
  struct Region {
    int channel;  // -1: scratch, dropped when the arrays move together
    uint64_t at, bytes;
  };
  CheckedVector<Region> regions;
  uint64_t end = *cursor;
  // Returns an index rather than a reference, because a later push_back may move the list. From an
  // end of 64, reserving 100 bytes places the region at 64 and moves end to 168.
  auto reserve = [&](int channel, uint64_t bytes) {
    regions.push_back({channel, end, bytes});
    end += roundUp8(bytes);
    return regions.size() - 1;
  };
  // Twelve bytes are three 4-byte values. Widening first keeps the product from wrapping: 400
  // million elements need 4.8 billion bytes, more than 32 bits hold.
  const size_t positionRegion = reserve(base, 12 * uint64_t{bound.vertices});
  const size_t triangleRegion = reserve(triangles, 12 * uint64_t{bound.triangles});
  size_t normalRegion = 0, normalTriangleRegion = 0, faceInfoRegion = 0, mapTriangleRegion = 0;
  if (parts.normals) {
    normalRegion = reserve(normals, 12 * uint64_t{bound.normals});
    normalTriangleRegion = reserve(sharedNormals ? -1 : normalTriangles, 12 * uint64_t{bound.triangles});
  }
  if (parts.faceInfo) faceInfoRegion = reserve(faceInfo, 12 * uint64_t{bound.triangles});
  size_t firstMapRegion = 0;
  if (parts.mapCount) {
    mapTriangleRegion = reserve(mapTriangles, 12 * uint64_t{bound.triangles});
    // Map regions follow one another in mapList order, so region firstMapRegion + i belongs to
    // mapList[i] and maps[i].
    firstMapRegion = regions.size();
    for (size_t i = 0; i < mapList.size(); ++i)
      reserve(mapList[i], uint64_t{bound.mapValues} * maps[i].elementSize);
  }
  // The size at full bounds plus the caller's own bytes, so the other channels fit even if the
  // buffer is never cut.
  const uint64_t room = *bufferSize + (end - *cursor);
  uint8_t* buffer = room ? static_cast<uint8_t*>(vmalloc(room)) : nullptr;
  if (room && !buffer)
    return meshError(kLevelsWhere, -1, "Cannot allocate %llu bytes for the channels",
                     static_cast<unsigned long long>(room));
  shared_.channelBuffer = buffer;
  auto region = [&](size_t i) { return buffer + regions[i].at; };
  RefinedArrays arrays;
  arrays.positions = reinterpret_cast<float*>(region(positionRegion));
  arrays.triangles = reinterpret_cast<uint32_t*>(region(triangleRegion));
  if (parts.normals) {
    arrays.normals = reinterpret_cast<float*>(region(normalRegion));
    arrays.normalTriangles = reinterpret_cast<uint32_t*>(region(normalTriangleRegion));
  }
  if (parts.faceInfo) arrays.faceInfo = reinterpret_cast<uint32_t*>(region(faceInfoRegion));
  CheckedVector<uint8_t*> mapValues;
  if (parts.mapCount) {
    arrays.mapTriangles = reinterpret_cast<uint32_t*>(region(mapTriangleRegion));
    for (size_t i = 0; i < mapList.size(); ++i) mapValues.push_back(region(firstMapRegion + i));
    arrays.mapValues = mapValues.data();
  }
  const RefinedCounts counts = refiner.refine(levels, parts, arrays);
  // Normals indexed by the triangles themselves must come out indexed the same way.
  if (sharedNormals &&
      memcmp(arrays.normalTriangles, arrays.triangles, 12 * uint64_t{counts.triangles}) != 0) {
    // No channel points into the buffer yet, so it can be freed without leaving stale pointers.
    vfree(buffer);
    shared_.channelBuffer = nullptr;
    return fallback->set(deepest, "normals and triangles do not split alike"), ErrorCode{};
  }

  // From here the regions carry their used sizes, while their offsets are still those of the
  // bounds.
  regions[positionRegion].bytes = 12 * uint64_t{counts.vertices};
  regions[triangleRegion].bytes = 12 * uint64_t{counts.triangles};
  if (parts.normals) {
    regions[normalRegion].bytes = 12 * uint64_t{counts.normals};
    regions[normalTriangleRegion].bytes = 12 * uint64_t{counts.triangles};
  }
  if (parts.faceInfo) regions[faceInfoRegion].bytes = 12 * uint64_t{counts.triangles};
  if (parts.mapCount) {
    regions[mapTriangleRegion].bytes = 12 * uint64_t{counts.triangles};
    for (size_t i = 0; i < mapList.size(); ++i)
      regions[firstMapRegion + i].bytes = uint64_t{counts.mapValues} * maps[i].elementSize;
  }
  // Regions only move down, in order, so none overwrites one still to move.
  uint64_t at = *cursor;
  for (Region& r : regions) {
    // Scratch is passed over without advancing at, so the next region takes its place.
    if (r.channel < 0) continue;
    // Old and new ranges may overlap, hence memmove. With the cursor at 0, 60 vertices used of a
    // bound of 100 bring the triangles down from 1200 to 720.
    if (r.at != at && r.bytes) memmove(buffer + at, buffer + r.at, r.bytes);
    r.at = at;
    at += roundUp8(r.bytes);
  }
  const uint64_t total = *bufferSize + (at - *cursor);
  if (total < room) {
    // A failed shrink keeps the larger buffer, which holds everything as well.
    if (void* smaller = total ? vrealloc(buffer, total) : nullptr) buffer = static_cast<uint8_t*>(smaller);
    // An empty result frees the buffer outright instead of resizing it to zero.
    if (!total) {
      vfree(buffer);
      buffer = nullptr;
    }
    // vrealloc may have moved the block, so the voxel's pointer is set again.
    shared_.channelBuffer = buffer;
  }
  // Channel pointers are set last, when the buffer's address and the offsets are final.
  for (const Region& r : regions) {
    if (r.channel < 0) continue;
    MeshChannel& channel = channels_[r.channel];
    // Frees the level-0 data the refiner read from, which is why this cannot happen any earlier.
    channel.freeData();
    channel.data = buffer + r.at;
    // Turns bytes back into elements: 720 bytes of 12 give 60. An element size of 0 gives a count
    // of 0 instead of a division by zero.
    channel.elementCount = channel.elementSize ? static_cast<uint32_t>(r.bytes / channel.elementSize) : 0;
    channel.flags &= ~kChannelOwnsData;
  }
  *cursor = at;
  *bufferSize = total;
  return {};
}

}  // namespace ZUtils

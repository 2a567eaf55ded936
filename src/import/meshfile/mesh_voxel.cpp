/*
 * Loads, keeps and saves the channels of one mesh voxel. Loading reads the headers, walks the data
 * once to note where each block starts, picks a level of detail, and then goes back for the wanted
 * channels, which share one buffer. Channels may also hold data of their own, and freeChannels()
 * deals with both kinds. The list stays in file order until loading is nearly done and is then
 * sorted by id, which switches getChannel() from a linear search to bisection. Saving writes the
 * count, the headers, the data and the checksums, in the list's order.
 */
#include "import/meshfile/mesh_voxel.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "import/meshfile/disk_extract_octree.h"
#include "import/meshfile/zemesh_format.h"
#include "zeth/valloc.h"

namespace ZUtils {

namespace {

constexpr const char* kLoadWhere = "ZUtils::MeshVoxel::load";
constexpr const char* kSaveWhere = "ZUtils::MeshVoxel::save";
// In bytes; save() marks larger channels as compressed, while those at or below it keep the flag
// they already have.
constexpr uint64_t kCompressAbove = 16;

uint64_t roundUp8(uint64_t n) {
  // Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays, which starts each channel in the
  // shared buffer at a multiple of 8.
  return (n + 7) & ~uint64_t{7};
}

bool inRange(uint32_t id, uint32_t first, uint32_t end) {
  // The end is exclusive, so a range of no levels or no map channels matches nothing; the level
  // tests rely on this while levelCount_ is 0.
  return id >= first && id < end;
}

}  // namespace

// Channels left out of the plain read when a stored level of detail or the multi-level path
// supplies the geometry.
bool isBaseChannel(uint16_t id) {
  switch (id) {
    case kChannelVertices:
    case kChannelFaces:
    case kChannelNormals:
    case kChannelNormalFaces:
    case kChannelFaceInfo:
    case kChannelVelocities:
    case kChannelNameBlock:
    case kChannelLevelTable:
      return true;
    default:
      return inRange(id, kChannelMapBase, kChannelMapBase + kMaxMapChannels) ||
             inRange(id, kChannelMapFacesBase, kChannelMapFacesBase + kMaxMapChannels);
  }
}

MeshVoxel::MeshVoxel() {
  reset();
}

MeshVoxel::~MeshVoxel() {
  freeChannels();
}

// Makes none of the freeing calls that freeChannels() does, so it cannot stand in for it on a
// voxel that holds data.
void MeshVoxel::reset() {
  channels_.clear();
  sorted_ = false;
  selectedLevel_ = -1;
  levelCount_ = 0;
  lodActive_ = false;
  levelMetric = 0;
  levelRecord_.reset();
  frameIndex = INT_MIN;
}

void MeshVoxel::freeChannels() {
  vfree(shared_.channelBuffer);
  // Cleared so that a second call, such as a failed load followed by the destructor, does not
  // release the same block again.
  shared_.channelBuffer = nullptr;
  for (MeshChannel& channel : channels_) channel.freeData();
  channels_.clear();
  sorted_ = false;
  selectedLevel_ = -1;
  levelCount_ = 0;
  levelRecord_.reset();
  delete octree_;
  octree_ = nullptr;
}

void MeshVoxel::setDiskExtractOctree(VoxelOctree* octree) {
  // The voxel owns the octree. Setting the same pointer again must not delete the object that is
  // being kept.
  if (octree_ != octree) delete octree_;
  octree_ = octree;
}

void MeshVoxel::setChannels(MeshChannelList channels) {
  // This also deletes the octree, so an octree meant for the new channels has to be set after this
  // call.
  freeChannels();
  channels_ = std::move(channels);
}

// Takes over the new channels but carries along the old ones flagged kChannelBytes. The shared
// buffer is not released, since a channel that is kept may still point into it.
void MeshVoxel::replaceChannels(MeshChannelList channels) {
  size_t kept = 0;
  for (const MeshChannel& channel : channels_) kept += (channel.flags & kChannelBytes) != 0;
  try {
    // Room for the kept channels is reserved before anything is moved, so the loop below cannot
    // fail halfway with channels in both lists. If reserving fails, the new channels are freed
    // here, because the caller has already handed them over, and the old list stays as it was.
    channels.reserve(channels.size() + kept);
  } catch (const ExceptionMsg&) {
    for (MeshChannel& channel : channels) channel.freeData();
    throw;
  }
  for (MeshChannel& channel : channels_) {
    if (channel.flags & kChannelBytes)
      channels.push_back(channel);
    else
      channel.freeData();
  }
  channels_ = std::move(channels);
  // getChannel() bisects while sorted_ is set, so the appended channels have to be put in order.
  if (sorted_) sortChannels();
}

void MeshVoxel::setPreviewMode(bool on) {
  std::lock_guard<std::mutex> guard(shared_.lock);
  preview_ = on;
}

bool MeshVoxel::previewMode() const {
  std::lock_guard<std::mutex> guard(shared_.lock);
  return preview_;
}

MeshChannel* MeshVoxel::getChannel(uint16_t id) {
  return const_cast<MeshChannel*>(static_cast<const MeshVoxel*>(this)->getChannel(id));
}

const MeshChannel* MeshVoxel::getChannel(uint16_t id) const {
  int count = static_cast<int>(channels_.size());
  // Before sorting, the first channel with the id is returned; afterwards the last of a run, so
  // duplicates may answer differently.
  if (!sorted_) {
    for (const MeshChannel& channel : channels_)
      if (channel.id == id) return &channel;
    return nullptr;
  }
  // Bisection that lands on the last of a run of equal ids.
  int lo = -1, hi = count;
  // Everything up to lo has an id not above the wanted one, and everything from hi on a greater
  // id; -1 and count stand for the ends. With ids 2, 5, 5, 9 and a search for 5, lo goes from -1
  // to 1 to 2, then 9 moves hi to 3 and index 2 is the answer.
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (id >= channels_[mid].id)
      lo = mid;
    else
      hi = mid;
  }
  return lo >= 0 && channels_[lo].id == id ? &channels_[lo] : nullptr;
}

void MeshVoxel::sortChannels() {
  std::sort(channels_.begin(), channels_.end(),
            [](const MeshChannel& a, const MeshChannel& b) { return a.id < b.id; });
  sorted_ = true;
}

uint64_t MeshVoxel::memorySize() const {
  uint64_t total = sizeof(MeshVoxel) + sizeof(SharedState);
  for (const MeshChannel& channel : channels_)
    total += sizeof(MeshChannel) + (channel.data ? channel.byteSize() : 0);
  if (octree_) total += octree_->memorySize();
  return total;
}

void MeshVoxel::chooseLevel(const MeshChannel& table) {
  // Records of 28 bytes; the first float of each is its threshold. An empty table is no
  // table: choosing "no level" would drop the base geometry as well.
  uint32_t n = table.elementCount;
  // Returning here leaves levelCount_ at 0 and the selection undecided, which the caller treats as
  // base geometry. The element size is checked because a whole float is copied from each record.
  if (n == 0 || table.elementSize < sizeof(float) || !table.data) return;
  levelCount_ = static_cast<int>(n);
  auto threshold = [&](uint32_t k) {
    float value;
    memcpy(&value, static_cast<const uint8_t*>(table.data) + uint64_t{k} * table.elementSize, sizeof value);
    return value;
  };
  // Base geometry is used while the metric is below a quarter of the first threshold. With
  // thresholds 8, 16 and 32 that means a metric below 2.
  if (0.25f * threshold(0) > levelMetric) {
    lodActive_ = false;
    selectedLevel_ = -1;
    return;
  }
  // The first threshold above the metric wins, so the search expects them in ascending order. With
  // 8, 16 and 32, a metric of 4 gives level 0, 10 gives level 1, and 50 exceeds them all and keeps
  // the last, level 2.
  selectedLevel_ = static_cast<int>(n) - 1;
  for (uint32_t k = 0; k < n; ++k) {
    if (threshold(k) > levelMetric) {
      selectedLevel_ = static_cast<int>(k);
      break;
    }
  }
  lodActive_ = true;
}

bool MeshVoxel::isLevelChannel(uint16_t id, int mapChannels) const {
  // The base geometry stands in for every level, so none of them is read.
  uint32_t n = static_cast<uint32_t>(levelCount_);
  uint32_t m = static_cast<uint32_t>(mapChannels);
  return inRange(id, kChannelLevelBase, kChannelLevelBase + n) ||
         inRange(id, kChannelLevelBase2, kChannelLevelBase2 + n) ||
         inRange(id, kChannelLevelBase3, kChannelLevelBase3 + n) ||
         inRange(id, kChannelLevelMapBase, kChannelLevelMapBase + n * m);
}

bool MeshVoxel::skippedByLevel(uint16_t id, int mapChannels) const {
  uint32_t n = static_cast<uint32_t>(levelCount_);
  // Only meaningful once a level is active; a selection of -1 or -2 would wrap to a huge number,
  // so the caller asks only while lodActive_ is set.
  uint32_t level = static_cast<uint32_t>(selectedLevel_);
  uint32_t m = static_cast<uint32_t>(mapChannels);
  bool skip = false;
  if (inRange(id, kChannelLevelBase, kChannelLevelBase + n)) {
    skip = id != kChannelLevelBase + level;
  }
  if (inRange(id, kChannelLevelMapBase, kChannelLevelMapBase + n * m)) {
    // Map channels are stored level by level. With three levels of two map channels each and level
    // 1 chosen, offsets 2 and 3 of the six are kept.
    skip = !inRange(id, kChannelLevelMapBase + level * m, kChannelLevelMapBase + (level + 1) * m);
  }
  if (inRange(id, kChannelLevelBase2, kChannelLevelBase2 + n)) {
    skip = id != kChannelLevelBase2 + level;
  }
  if (inRange(id, kChannelLevelBase3, kChannelLevelBase3 + n)) {
    skip = id != kChannelLevelBase3 + level;
  }
  // Base channels are dropped whichever level was chosen, as the level takes their place.
  return skip || isBaseChannel(id);
}

ErrorCode MeshVoxel::load(PStream& stream, float frameFraction, const int* requestedLevel,
                          const float* pixelScale, const MeshViewContext* viewContext) {
  ErrorCode error;
  // An ExceptionMsg thrown below becomes an ordinary error, so both kinds of failure reach the
  // same cleanup.
  try {
    error = loadChannels(stream, frameFraction, requestedLevel, pixelScale, viewContext);
  } catch (const ExceptionMsg& e) {
    error = meshError(kLoadWhere, -1, "%s", e.getMessage());
  }
  if (error) {
    // A voxel that failed to load holds nothing, not half its channels.
    freeChannels();
    return wrapError(error, kLoadWhere, error.code(), "Error loading mesh voxel");
  }
  return {};
}

ErrorCode MeshVoxel::loadChannels(PStream& stream, float frameFraction, const int* requestedLevel,
                                  const float* pixelScale, const MeshViewContext* viewContext) {
  freeChannels();
  uint32_t count = 0;
  if (ErrorCode error = readValue(stream, &count)) return error;
  // Every channel needs at least its header and its checksum.
  uint64_t least = uint64_t{count} * (kChannelHeaderSize + 4);
  // The count comes from the file, so it is held against the bytes left before anything is sized
  // from it. The product is formed in 64 bits and cannot wrap. A stream of unknown size skips this
  // test.
  if (stream.GetSize() >= 0 && least > bytesLeft(stream))
    return meshError(kLoadWhere, -1, "%u channels cannot fit in the %llu bytes left", count,
                     static_cast<unsigned long long>(bytesLeft(stream)));
  CheckedVector<uint8_t> headers;
  if (ErrorCode error = readGrowing(stream, headers, uint64_t{count} * kChannelHeaderSize)) return error;
  channels_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Element size, element count, id, dependent id and flags sit at offsets 0, 4, 8, 10 and 12.
    // saveChannels() writes the same layout, so the two have to change together.
    const uint8_t* h = headers.data() + uint64_t{i} * kChannelHeaderSize;
    MeshChannel& channel = channels_[i];
    memcpy(&channel.elementSize, h, 4);
    memcpy(&channel.elementCount, h + 4, 4);
    memcpy(&channel.id, h + 8, 2);
    memcpy(&channel.dependentId, h + 10, 2);
    memcpy(&channel.flags, h + 12, 4);
    // Ownership describes memory in a running process, not stored data, so the flag is not taken
    // from the file; the data attached further down belongs to the shared buffer.
    channel.flags &= ~kChannelOwnsData;
    channel.data = nullptr;
  }

  uint64_t dataStart = positionOf(stream);
  // -2 means that no level table has decided anything. It differs from -1, a table's choice of
  // base geometry, because only -1 triggers the fallback to level 0 below.
  selectedLevel_ = -2;
  levelCount_ = 0;
  lodActive_ = false;

  // First pass: note where each block starts and read only the level table.
  CheckedVector<uint64_t> positions(count);
  bool hasVertices = false;
  int mapChannels = 0;
  MeshChannel* levelTable = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    MeshChannel& channel = channels_[i];
    // The stored length of a compressed block is known only once the walk reaches it, so positions
    // are collected here and not worked out from the headers.
    positions[i] = positionOf(stream);
    bool isLevelTable = channel.id == kChannelLevelTable;
    if (ErrorCode error = readChannelData(stream, channel, !isLevelTable)) return error;
    if (isLevelTable) levelTable = &channel;
    if (channel.id == kChannelVertices) hasVertices = true;
    // This is the highest map index plus one, not the number of channels present: indices 0 and 3
    // alone give 4.
    if (inRange(channel.id, kChannelMapBase, kChannelMapBase + kMaxMapChannels))
      mapChannels = std::max(mapChannels, channel.id - kChannelMapBase + 1);
  }
  if (levelTable) chooseLevel(*levelTable);
  // The table chose base geometry but the voxel has no vertices of that kind, so level 0 is taken.
  if (!hasVertices && selectedLevel_ == -1) {
    selectedLevel_ = 0;
    lodActive_ = true;
  }
  if (lodActive_) levelRecord_ = LevelRecord{nullptr, 0, shared_.loadState};
  if (levelRecord_) levelRecord_->mapChannels = mapChannels;
  // Finer stored levels are loaded only when asked for, by a level or a viewer.
  const MeshChannel* base = getChannel(kChannelVertices);
  int level = requestedLevel ? *requestedLevel : 0;
  // The top six bits of the vertex channel's flags have to hold 2 or more, and either a view
  // provider or a nonzero level has to ask for refinement.
  bool multiLevel = base && (base->flags >> 26) >= 2 && (viewProvider || level != 0);

  // Remembered because the second pass jumps about and may end on any channel, while the checksums
  // start here.
  uint64_t dataEnd = positionOf(stream);
  if (ErrorCode error = seekTo(stream, dataStart)) return error;

  CheckedVector<bool> read(count);
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t id = channels_[i].id;
    bool skip = inRange(id, kChannelMultiLevelFirst, kChannelMultiLevelLast + 1) ||
                (lodActive_ ? skippedByLevel(id, mapChannels) : isLevelChannel(id, mapChannels)) ||
                (multiLevel && isBaseChannel(id));
    read[i] = !skip;
    // Sizes are added up with the same rounding by which the cursor advances below; if they
    // differed, the last channels would run past the buffer. Channels of 12 and 20 bytes take 16
    // and 24, so the second starts at 16 and the total is 40.
    if (!skip) total += roundUp8(channels_[i].byteSize());
  }
  uint64_t cursor = 0;
  if (multiLevel) {
    // Both total and cursor go in by address: the loop below continues at cursor in
    // shared_.channelBuffer, so the buffer has to exist by then with room for the remaining
    // channels as well.
    if (ErrorCode error = loadLevels(stream, positions, level, pixelScale ? *pixelScale : 1.0f,
                                     viewContext ? *viewContext : MeshViewContext{}, &total, &cursor))
      return error;
  } else if (total) {
    shared_.channelBuffer = static_cast<uint8_t*>(vmalloc(total));
    if (!shared_.channelBuffer)
      return meshError(kLoadWhere, -1, "Cannot allocate %llu bytes for the channels",
                       static_cast<unsigned long long>(total));
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!read[i]) continue;
    MeshChannel& channel = channels_[i];
    // The level table received its data in the first pass, so that is released before the pointer
    // moves to the shared buffer.
    channel.freeData();
    channel.data = shared_.channelBuffer + cursor;
    cursor += roundUp8(channel.byteSize());
    if (ErrorCode error = seekTo(stream, positions[i])) return error;
    if (ErrorCode error = readChannelData(stream, channel, false)) {
      channel.data = nullptr;
      return error;
    }
  }

  if (ErrorCode error = seekTo(stream, dataEnd)) return error;
  CheckedVector<uint32_t> checksums(count);
  // Reading the checksums leaves the stream on the first byte after this voxel and makes a voxel
  // that ends too early fail.
  if (ErrorCode error = readBytes(stream, checksums.data(), checksums.size() * 4)) return error;

  if (selectedLevel_ == -2) selectedLevel_ = -1;
  // Sorting waits until here because positions and read are indexed by the channels' order in the
  // file.
  sortChannels();
  // Motion moves the base vertices only, so it is left out when a stored level or the multi-level
  // path supplied the geometry.
  if (!lodActive_ && !multiLevel) applyMotionOffset(frameFraction);
  return {};
}

void MeshVoxel::applyMotionOffset(float frameFraction) {
  if (std::fabs(frameFraction) <= 1e-6f) return;
  MeshChannel* positions = getChannel(kChannelVertices);
  const MeshChannel* velocities = getChannel(kChannelVelocities);
  if (!positions || !velocities || !positions->data || !velocities->data) return;
  if (positions->elementSize < 12 || velocities->elementSize < 12) return;
  // Lists of unequal length are handled up to the shorter one; vertices beyond it stay where they
  // are.
  uint32_t n = std::min(positions->elementCount, velocities->elementCount);
  auto* p = static_cast<uint8_t*>(positions->data);
  const auto* v = static_cast<const uint8_t*>(velocities->data);
  for (uint32_t i = 0; i < n; ++i) {
    float point[3], velocity[3];
    memcpy(point, p + uint64_t{i} * positions->elementSize, 12);
    memcpy(velocity, v + uint64_t{i} * velocities->elementSize, 12);
    // A coordinate of 2 with velocity 4 at fraction 0.25 moves to 3. Values go through memcpy
    // because the element size is only a stride and may not suit float alignment.
    for (int a = 0; a < 3; ++a) point[a] += velocity[a] * frameFraction;
    memcpy(p + uint64_t{i} * positions->elementSize, point, 12);
  }
}

ErrorCode MeshVoxel::save(PStream& stream) {
  try {
    return saveChannels(stream);
  } catch (const ExceptionMsg& e) {
    ErrorCode error = meshError(kSaveWhere, -1, "%s", e.getMessage());
    pushError(error, kSaveWhere, error.code(), "Error writing mesh voxel");
    return error;
  }
}

ErrorCode MeshVoxel::saveChannels(PStream& stream) {
  auto fail = [](ErrorCode error) {
    pushError(error, kSaveWhere, error.code(), "Error writing mesh voxel");
    return error;
  };
  uint32_t count = static_cast<uint32_t>(channels_.size());
  if (ErrorCode error = writeValue(stream, count)) return fail(error);

  CheckedVector<uint8_t> headers(uint64_t{count} * kChannelHeaderSize);
  for (uint32_t i = 0; i < count; ++i) {
    MeshChannel& channel = channels_[i];
    // The flag has to be settled before the headers go out, since the data loop below follows it
    // and load() learns of it from the header. It stays set on the channel in memory after saving.
    if (channel.byteSize() > kCompressAbove) channel.flags |= kChannelCompressed;
    uint32_t flags = channel.flags & ~kChannelOwnsData;
    uint8_t* h = headers.data() + uint64_t{i} * kChannelHeaderSize;
    memcpy(h, &channel.elementSize, 4);
    memcpy(h + 4, &channel.elementCount, 4);
    memcpy(h + 8, &channel.id, 2);
    memcpy(h + 10, &channel.dependentId, 2);
    memcpy(h + 12, &flags, 4);
  }
  if (ErrorCode error = writeBytes(stream, headers.data(), headers.size())) return fail(error);

  CheckedVector<uint8_t> packed;
  for (uint32_t i = 0; i < count; ++i) {
    const MeshChannel& channel = channels_[i];
    uint64_t n = channel.byteSize();
    int index = static_cast<int>(i);
    // The size limit also ensures that the compressed length, at most slightly above the original,
    // fits the 32-bit field written in front of the data.
    if (n >= kMaxChannelBytes || (n && !channel.data)) {
      ErrorCode error = meshError(kSaveWhere, -1, "Channel %u has %s", channel.id,
                                  n >= kMaxChannelBytes ? "2 GiB or more of data" : "no data");
      pushError(error, nullptr, -1, "Error writing mesh channel %i", index);
      return fail(error);
    }
    if (!(channel.flags & kChannelCompressed)) {
      if (ErrorCode error = writeBytes(stream, channel.data, n)) {
        pushError(error, nullptr, -1, "Error writing mesh channel %i", index);
        return fail(error);
      }
      continue;
    }
    // This is the worst case for n bytes; compress() then replaces length with the size actually
    // used, and only that much is written.
    uLongf length = compressBound(static_cast<uLong>(n));
    packed.resize(length);
    static const uint8_t kNothing = 0;
    // An empty channel may still carry the compressed flag. It then gets a valid source pointer
    // and a real zlib stream, so its block has the same form as the others.
    const Bytef* source = n ? static_cast<const Bytef*>(channel.data) : &kNothing;
    int result = compress(packed.data(), &length, source, static_cast<uLong>(n));
    if (result != Z_OK) {
      ErrorCode error = meshError(nullptr, result, "Error %d compressing channel %i data", result, index);
      return fail(error);
    }
    uint32_t length32 = static_cast<uint32_t>(length);
    if (ErrorCode error = writeValue(stream, length32)) {
      pushError(error, nullptr, error.code(), "Error writing compressed length");
      return fail(error);
    }
    if (ErrorCode error = writeBytes(stream, packed.data(), length)) {
      pushError(error, nullptr, error.code(), "Error writing mesh channel %i data", index);
      return fail(error);
    }
  }

  CheckedVector<uint32_t> checksums(count);
  // One checksum for each channel, in header order, behind all the data.
  for (uint32_t i = 0; i < count; ++i) checksums[i] = channels_[i].checksum();
  for (uint32_t i = 0; i < count; ++i) {
    if (ErrorCode error = writeValue(stream, checksums[i])) {
      pushError(error, nullptr, error.code(), "Error writing checksum for channel %i", static_cast<int>(i));
      return fail(error);
    }
  }
  return {};
}

bool MeshVoxel::sampleKeyChannel(MeshTransform* out, float x) const {
  // Written as a negated range so that a NaN, which fails both comparisons, is rejected too.
  if (!(x >= 0.0f && x <= 1.0f)) return false;
  const MeshChannel* keys = getChannel(kChannelTransformKeys);
  if (!keys || !keys->isValid() || keys->elementSize < MeshTransformKey::kStoredSize) return false;
  uint32_t n = keys->elementCount;
  auto keyAt = [&](uint32_t k) {
    MeshTransformKey key;
    key.decode(static_cast<const uint8_t*>(keys->data) + uint64_t{k} * keys->elementSize);
    return key;
  };
  MeshTransformKey result;
  if (x == 0.0f) {
    result = keyAt(0);
  } else {
    // Keys are spread evenly over 0 to 1. With five keys, x = 0.375 gives t = 1.5, halfway between
    // keys 1 and 2. At x = 1, k is 4 and the last key is taken as it is, so key k + 1 is never
    // read past the end; a single key takes the same way.
    double t = double(n - 1) * x;
    uint32_t k = static_cast<uint32_t>(t);
    result = k >= n - 1 ? keyAt(n - 1) : interpolateTransform(keyAt(k), keyAt(k + 1), t - k);
  }
  memcpy(out->columns, result.columns, sizeof out->columns);
  // Offsets stay in double precision through the interpolation and are narrowed only here.
  for (int a = 0; a < 3; ++a) out->offset[a] = static_cast<float>(result.offset[a]);
  return true;
}

}  // namespace ZUtils

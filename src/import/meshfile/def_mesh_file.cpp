/*
 * Reads a mesh file's voxel table in init() and loads a voxel's channels when it is first asked
 * for, sharing the loaded voxel between its users. Each slot's atomic state word holds a loaded
 * bit and a user count: getVoxel() adds a user, releaseVoxel() takes one away, and outside preview
 * mode the last release deletes the voxel. Loading, dropping idle voxels and counting from the
 * file run under loadLock_, which also guards the one stream position they share. Calls by index
 * refer to the frame chosen with setCurrentFrame(). Materials are resolved on demand from names in
 * the preview voxel.
 */
#include "import/meshfile/def_mesh_file.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace ZUtils {

namespace {
constexpr const char* kInitWhere = "DefMeshFile::init";
constexpr const char* kGetWhere = "DefMeshFile::getVoxel";
}  // namespace

DefMeshFile::~DefMeshFile() {
  clear();
}

// Gives null for a frame or index out of range, so callers can pass indices unchecked and answer
// with a neutral value such as an empty box or 0.
DefMeshFile::VoxelSlot* DefMeshFile::slotAt(int frame, int index) const {
  if (frame < 0 || frame >= static_cast<int>(frames_.size())) return nullptr;
  const Frame& slots = *frames_[frame];
  if (index < 0 || index >= static_cast<int>(slots.size())) return nullptr;
  return slots[index].get();
}

// Starts from a cleared reader, so voxels handed out from an earlier file are gone even when this
// open fails. The steps depend on each other through the stream position: header, then table
// offset, then the frames at that offset.
ErrorCode DefMeshFile::init(const char* path) {
  clear();
  const char* name = path ? path : "";
  if (ErrorCode error = openFile(stream_, path, FileMode::Read))
    return wrapError(error, kInitWhere, -1, "Cannot open input file \"%s\"!", name);
  if (ErrorCode error = readHeader(stream_))
    return wrapError(error, kInitWhere, -2, "Error reading header of input file \"%s\"!", name);
  if (ErrorCode error = readTableOffsetAndSeekTo(stream_))
    return wrapError(error, kInitWhere, -3, "Error reading table offset of input file \"%s\"!", name);
  ErrorCode error = readFrames(name);
  // Drops the frames read before the failure, so a damaged table does not leave a partly filled
  // reader.
  if (error) clear();
  currentFrame_ = 0;
  frameFraction_ = 0;
  return error;
}

// Reads one table per frame, each led by its voxel count, until a count of zero or until no
// further count can be read. Running out of file is an error only when no frame came before it.
ErrorCode DefMeshFile::readFrames(const char* name) {
  for (;;) {
    uint32_t n = 0;
    if (ErrorCode error = readValue(stream_, &n)) {
      if (frames_.empty())
        return wrapError(error, kInitWhere, -4, "No frame information in input file \"%s\"!", name);
      return {};
    }
    if (n == 0) return {};
    // Checked before anything is allocated, because n comes straight from the file and sizes the
    // containers below.
    if (n > kMaxVoxelsPerFrame)
      return meshError(kInitWhere, -5,
                       "Memory allocation failed for input file \"%s\" with %u number of voxels!", name, n);
    try {
      VoxelTable entries;
      if (ErrorCode error = readTableEntries(stream_, n, entries))
        return wrapError(error, kInitWhere, -6,
                         "Error reading voxel information from input file \"%s\" with %u number of voxels!",
                         name, n);
      // Room for the frame pointer is made first, so the push_back at the end of the block has no
      // need to grow the list.
      frames_.reserve(frames_.size() + 1);
      auto frame = makeChecked<Frame>();
      frame->reserve(n);
      for (const VoxelTableEntry& entry : entries) {
        // Slots are separate heap objects because an atomic member cannot be copied or moved; this
        // also keeps their addresses stable.
        auto slot = makeChecked<VoxelSlot>();
        slot->position = entry.position;
        slot->box = entry.box;
        slot->flags = entry.flags;
        frame->push_back(std::move(slot));
      }
      currentFrame_ = static_cast<int>(frames_.size());
      frames_.push_back(std::move(frame));
    } catch (const ExceptionMsg&) {
      return meshError(kInitWhere, -5,
                       "Memory allocation failed for input file \"%s\" with %u number of voxels!", name, n);
    }
  }
}

// Deletes loaded voxels whatever their user count, so no voxel pointer may be used after this and
// no other thread may be inside the reader.
void DefMeshFile::clear() {
  for (auto& frame : frames_)
    for (auto& slot : *frame)
      if (slot->state.load() & kLoaded) delete slot->voxel;
  frames_.clear();
  currentFrame_ = 0;
  frameFraction_ = 0;
  closeFile(stream_);
}

int DefMeshFile::getNumVoxels() {
  if (frames_.empty() || currentFrame_ >= static_cast<int>(frames_.size())) return 0;
  return static_cast<int>(frames_[currentFrame_]->size());
}

MeshBox DefMeshFile::getVoxelBBox(int index, uint32_t frameKey) {
  VoxelSlot* slot = slotAt(currentFrame_, index);
  return slot ? slot->box : MeshBox{};
}

uint32_t DefMeshFile::getVoxelFlags(int index) {
  VoxelSlot* slot = slotAt(currentFrame_, index);
  return slot ? slot->flags : 0;
}

uint64_t DefMeshFile::voxelPosition(int index) {
  VoxelSlot* slot = slotAt(currentFrame_, index);
  return slot ? slot->position : 0;
}

int DefMeshFile::voxelUsers(int index) const {
  VoxelSlot* slot = slotAt(currentFrame_, index);
  return slot ? static_cast<int>(slot->state.load() & kUserMask) : 0;
}

bool DefMeshFile::voxelLoaded(int index) const {
  VoxelSlot* slot = slotAt(currentFrame_, index);
  return slot && (slot->state.load() & kLoaded);
}

// Reports a load failure to the sink. An index out of range gives null without a report, since the
// request below sets no error for it.
MeshVoxel* DefMeshFile::getVoxel(int index, uint32_t frameKey, uint64_t* memory,
                                 MeshViewProvider* viewProvider) {
  ErrorCode error;
  MeshVoxel* voxel = getVoxel(index, memory, viewProvider, &error);
  if (error && errorSink_) errorSink_->reportError(error);
  return voxel;
}

// Adds a user and loads the voxel if needed; each non-null result needs one releaseVoxel().
// `memory` receives the voxel's size only when this call loads it or takes it up from idle, and 0
// when it already had users, so adding up the values counts a shared voxel once. When null is
// returned, `memory` is left untouched.
MeshVoxel* DefMeshFile::getVoxel(int index, uint64_t* memory, MeshViewProvider* viewProvider,
                                 ErrorCode* errorOut) {
  if (errorOut) errorOut->reset();
  VoxelSlot* slot = slotAt(currentFrame_, index);
  if (!slot) return nullptr;
  uint64_t bytes = 0;
  // The user is counted before the loaded bit is examined. From then on the state differs from
  // plain kLoaded, so unloadIfUnused() cannot take the voxel away from this caller.
  uint32_t old = slot->state.fetch_add(1, std::memory_order_acq_rel);
  if (old & kLoaded) {
    if (old == kLoaded) bytes = slot->voxel->memorySize();
  } else {
    std::lock_guard<std::mutex> guard(loadLock_);
    // Another thread may have finished the load while this one waited for the lock. In that case
    // the voxel is shared and `bytes` stays 0.
    if (!(slot->state.load(std::memory_order_acquire) & kLoaded)) {
      ErrorCode error = seekTo(stream_, slot->position);
      std::unique_ptr<MeshVoxel> voxel;
      if (!error) {
        voxel.reset(new (std::nothrow) MeshVoxel());
        if (!voxel) error = meshError(kGetWhere, -1, "Cannot allocate a mesh voxel");
      }
      if (!error) {
        voxel->frameIndex = currentFrame_;
        voxel->levelMetric = slot->levelMetric;
        voxel->voxelIndex = index;
        voxel->setLoadState(loadState_);
        voxel->viewProvider = viewProvider;
        voxel->errorSink = errorSink_;
        MeshViewContext context{viewContext_, hostInteger_};
        error = voxel->load(stream_, frameFraction_, &requestedLevel_, &pixelScale_, &context);
      }
      if (error) {
        // The request failed, so it holds no use of the voxel; a later request tries again.
        slot->state.fetch_sub(1, std::memory_order_acq_rel);
        pushError(error, kGetWhere, error.code(), "Error loading voxel %d for mesh file \"%s\"", index,
                  path());
        if (errorOut) *errorOut = error;
        return nullptr;
      }
      // Masks are applied before the voxel is published, while no other thread can see its
      // channels.
      if (slot->flags & kVoxelPreview) applyPreviewMasks(*voxel);
      bytes = voxel->memorySize();
      slot->voxel = voxel.release();
      // Set after slot->voxel, with release order: a thread that sees the bit through its
      // acquiring fetch_add also sees the pointer and the loaded contents.
      slot->state.fetch_or(kLoaded, std::memory_order_release);
    }
  }
  if (memory) *memory = bytes;
  return slot->voxel;
}

// Takes one user away and reports the voxel's size only when it was the last one. From 0x80000002
// the state goes to 0x80000001 and reports 0; the next release reaches 0x80000000, reports the
// size and, outside preview mode, unloads.
void DefMeshFile::releaseSlot(VoxelSlot& slot, uint64_t* memory) {
  uint64_t bytes = 0;
  uint32_t old = slot.state.load(std::memory_order_acquire);
  // Measured while this caller still counts as a user, so the voxel cannot go away meanwhile.
  uint64_t size = (old & kLoaded) && slot.voxel ? slot.voxel->memorySize() : 0;
  do {
    // Subtracting with no users would borrow from the loaded bit: 0x80000000 would become
    // 0x7fffffff. The test is inside the loop because a failed exchange refreshes `old`.
    if ((old & kUserMask) == 0) {  // released more often than requested
      if (memory) *memory = 0;
      return;
    }
  } while (!slot.state.compare_exchange_weak(old, old - 1, std::memory_order_acq_rel));
  uint32_t now = old - 1;
  if (now == kLoaded) bytes = size;
  if (memory) *memory = bytes;
  if (now == kLoaded && !preview_) unloadIfUnused(slot);
}

// Deletes the voxel only if it is loaded and still has no users. A request that arrived since the
// last release has raised the count, so the exchange fails and the voxel stays.
void DefMeshFile::unloadIfUnused(VoxelSlot& slot) {
  MeshVoxel* voxel = nullptr;
  {
    // Under the load lock a loaded state always belongs to the slot's current voxel.
    std::lock_guard<std::mutex> guard(loadLock_);
    uint32_t expected = kLoaded;
    if (slot.state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
      voxel = slot.voxel;
      // Cleared before the lock is dropped: a new request that finds the state 0 waits for
      // loadLock_ and then stores its own voxel here. The delete can follow outside the lock,
      // since the slot no longer leads to the old voxel.
      slot.voxel = nullptr;
    }
  }
  delete voxel;
}

// Looks in the current frame, so a voxel obtained before a frame change has to be released through
// its pointer instead.
void DefMeshFile::releaseVoxel(int index, uint64_t* memory) {
  if (memory) *memory = 0;
  if (frames_.empty()) return;
  if (VoxelSlot* slot = slotAt(currentFrame_, index)) releaseSlot(*slot, memory);
}

// Finds the slot from the frame and voxel index stored in the voxel at load time, so it works
// after setCurrentFrame() too. The pointer is read before it is checked against the slot, so it
// must still be alive.
void DefMeshFile::releaseVoxel(MeshVoxel* voxel, uint64_t* memory) {
  if (memory) *memory = 0;
  if (!voxel || frames_.empty()) return;
  int frame = voxel->frameIndex;
  if (frame < 0 || frame >= static_cast<int>(frames_.size())) frame = currentFrame_;
  VoxelSlot* slot = slotAt(frame, voxel->voxelIndex);
  // A voxel that is not the slot's own was not handed out by this file.
  if (slot && slot->voxel == voxel) releaseSlot(*slot, memory);
}

// Compacts the channels in place, keeping the elements whose mask bit is set. With bits 1, 0, 1
// element 2 moves to place 1 and the count becomes 2. The write place never passes the read place,
// so no element is overwritten before it has been read.
void DefMeshFile::applyPreviewMasks(MeshVoxel& voxel) const {
  // An empty mask means no filtering. One shorter than the channel is ignored as well, since
  // test() answers false past its end and would drop the tail.
  auto usable = [](const BitSet& mask, uint32_t count) {
    return mask.bitCount() != 0 && static_cast<uint64_t>(mask.bitCount()) >= count;
  };
  MeshChannel* faces = voxel.getChannel(kChannelFaces);
  if (faces && faces->isValid() && usable(faceMask_, faces->elementCount)) {
    MeshChannel* info = voxel.getChannel(kChannelFaceInfo);
    // Face info is moved along with the faces only if it has an entry for each face; otherwise the
    // matching reads would run past its end.
    bool withInfo = info && info->isValid() && info->elementCount >= faces->elementCount;
    auto* f = faces->as<uint8_t>();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < faces->elementCount; ++i) {
      if (!faceMask_.test(static_cast<int>(i))) continue;
      memmove(f + uint64_t{kept} * faces->elementSize, f + uint64_t{i} * faces->elementSize,
              faces->elementSize);
      if (withInfo) {
        auto* r = info->as<uint8_t>();
        memmove(r + uint64_t{kept} * info->elementSize, r + uint64_t{i} * info->elementSize,
                info->elementSize);
      }
      ++kept;
    }
    faces->elementCount = kept;
  }
  MeshChannel* strands = voxel.getChannel(kChannelHairStrands);
  MeshChannel* hair = voxel.getChannel(kChannelHairVertices);
  if (strands && strands->isValid() && strands->elementSize >= 4 && hair && hair->isValid() &&
      usable(hairMask_, strands->elementCount)) {
    auto* counts = strands->as<uint8_t>();
    auto* vertices = hair->as<uint8_t>();
    // Vertices of all strands lie end to end, so both positions are running sums of strand counts.
    // With counts 3, 2, 4 and the middle strand masked out, vertices 5 to 8 move to 3 to 6,
    // leaving 2 strands and 7 vertices.
    uint64_t read = 0, written = 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < strands->elementCount; ++i) {
      uint32_t n;
      memcpy(&n, counts + uint64_t{i} * strands->elementSize, 4);
      if (read + n > hair->elementCount) break;  // strands that claim more vertices than stored
      if (hairMask_.test(static_cast<int>(i))) {
        memmove(counts + uint64_t{kept} * strands->elementSize, counts + uint64_t{i} * strands->elementSize,
                strands->elementSize);
        memmove(vertices + written * hair->elementSize, vertices + read * hair->elementSize,
                uint64_t{n} * hair->elementSize);
        written += n;
        ++kept;
      }
      // Advanced for dropped strands too, otherwise the next strand would start at the wrong
      // vertex.
      read += n;
    }
    strands->elementCount = kept;
    hair->elementCount = static_cast<uint32_t>(written);
  }
  MeshChannel* particles = voxel.getChannel(kChannelParticlePositions);
  if (particles && particles->isValid() && usable(particleMask_, particles->elementCount)) {
    auto* p = particles->as<uint8_t>();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < particles->elementCount; ++i) {
      if (!particleMask_.test(static_cast<int>(i))) continue;
      memmove(p + uint64_t{kept} * particles->elementSize, p + uint64_t{i} * particles->elementSize,
              particles->elementSize);
      ++kept;
    }
    particles->elementCount = kept;
  }
}

void DefMeshFile::setCurrentFrame(float t) {
  int n = static_cast<int>(frames_.size());
  if (n > 0) {
    double x = std::fmod(static_cast<double>(t), n);
    if (x < 0) x += n;  // negative times wrap into range
    // fmod gives NaN for an infinite or NaN time, and converting that to int would be undefined.
    if (!std::isfinite(x)) x = 0;
    int index = static_cast<int>(std::floor(x));
    // A tiny negative time can round to exactly n when n is added, which would index one past the
    // last frame.
    if (index >= n) index = n - 1;
    currentFrame_ = index;
    frameFraction_ = static_cast<float>(x - index);
  }
  // Material names come from the current frame's preview voxel, so the next material request has
  // to read them again.
  materialsResolved_.store(false);
  meshSets_.clearFrameNames();
  resolvedMaterials_.clear();
}

void DefMeshFile::setPreviewMode(int flag) {
  bool on = flag != 0;
  if (on == preview_) return;
  // Set before the walk, because releaseSlot() reads it to decide whether an idle voxel stays
  // loaded.
  preview_ = on;
  if (frames_.empty()) return;
  for (auto& slot : *frames_[currentFrame_]) {
    if (on) {
      uint32_t old = slot->state.load();
      // Idle voxels are dropped on entering preview mode instead of being switched; a later
      // request loads them again.
      if (old == kLoaded) {
        unloadIfUnused(*slot);
        continue;
      }
    }
    // Counts as a user for the length of the call, so a release on another thread cannot delete
    // the voxel while its mode is being switched.
    uint32_t old = slot->state.fetch_add(1, std::memory_order_acq_rel);
    if (old & kLoaded) slot->voxel->setPreviewMode(on);
    slot->state.fetch_sub(1, std::memory_order_acq_rel);
  }
}

// Searches from the end, so the last preview voxel wins. The result holds a use that the caller
// must give back with releaseVoxel().
MeshVoxel* DefMeshFile::getPreviewVoxel() {
  int n = getNumVoxels();
  for (int i = n - 1; i >= 0; --i)
    if (getVoxelFlags(i) & kVoxelPreview) return getVoxel(i, nullptr);
  return nullptr;
}

// Copies the first four bytes of the preview voxel's frame offset channel to the caller. The
// target stays unchanged if there is no preview voxel or the channel is too short.
void DefMeshFile::setParams(const MeshFileParams& params) {
  if (!params.frameOffsetOut) return;
  MeshVoxel* preview = getPreviewVoxel();
  if (!preview) return;
  const MeshChannel* offset = preview->getChannel(kChannelFrameOffset);
  if (offset && offset->data && offset->byteSize() >= 4) memcpy(params.frameOffsetOut, offset->data, 4);
  releaseVoxel(preview, nullptr);
}

// Resolves all materials on the first request and looks them up afterwards. The flag is tested
// again under the lock so that threads arriving together resolve them once. An id that is not in
// the table gives 0.
ResolvedMaterial DefMeshFile::getResolvedMaterial(int id) {
  if (!materialsResolved_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(materialLock_);
    if (!materialsResolved_.load(std::memory_order_relaxed)) resolveMaterials();
  }
  if (!resolver_ || resolvedMaterials_.empty()) return {};
  auto it = resolvedMaterials_.find(static_cast<uint32_t>(id));
  if (it.atEnd()) return {std::string(), 0};
  return {std::string(), it.value()};
}

// Runs with materialLock_ held and takes loadLock_ through getPreviewVoxel() and releaseVoxel().
// Code that holds loadLock_ must therefore not ask for materials, or the two locks could deadlock.
void DefMeshFile::resolveMaterials() {
  if (resolver_) {
    if (MeshVoxel* preview = getPreviewVoxel()) {
      const MeshChannel* names = preview->getChannel(kChannelNameBlock);
      if (names && names->data) {
        ErrorCode error = meshSets_.readMeshSetsBlock(names->as<uint8_t>(), names->byteSize());
        if (error && errorSink_) errorSink_->reportError(error);
        resolvedMaterials_.clear();
        try {
          for (const auto& [materialId, name] : meshSets_.materials())
            resolvedMaterials_.insert(materialId).value() = resolver_->resolve(name.c_str()).second;
        } catch (const ExceptionMsg& e) {
          // Tried again on the next request.
          resolvedMaterials_.clear();
          releaseVoxel(preview, nullptr);
          if (errorSink_)
            errorSink_->reportError(meshError("DefMeshFile::getResolvedMaterial", -1, "%s", e.getMessage()));
          return;
        }
      }
      releaseVoxel(preview, nullptr);
    }
  }
  // Stored last, with release order, so a thread that skips the lock sees the finished table.
  materialsResolved_.store(true, std::memory_order_release);
}

// Without a table an index maps to itself; with one, an index outside it maps to 0.
int DefMeshFile::remapVoxelIndex(int index) {
  if (remap_.empty()) return index;
  return index >= 0 && index < static_cast<int>(remap_.size()) ? remap_[index] : 0;
}

// Evaluates each voxel of the current frame at the centre of its box. The result is copied into a
// voxel when it loads, so voxels already loaded keep the metric they have.
void DefMeshFile::updateVoxelMetrics(VoxelLevelEvaluator* evaluator) {
  evaluator_ = evaluator;
  if (frames_.empty() || !evaluator) return;
  for (auto& slot : *frames_[currentFrame_]) {
    float centre[4];
    for (int a = 0; a < 3; ++a) centre[a] = (slot->box.min[a] + slot->box.max[a]) * 0.5f;
    centre[3] = centre[2];
    slot->levelMetric = evaluator->evaluate(centre);
  }
}

void DefMeshFile::setVoxelVisibility(const BitSet& visible) {
  if (frames_.empty()) return;
  Frame& frame = *frames_[currentFrame_];
  // A set with fewer bits than the frame has voxels is ignored as a whole, since the voxels past
  // its end would otherwise all become hidden.
  if (frame.empty() || frame.size() > static_cast<size_t>(visible.bitCount())) return;
  for (size_t i = 0; i < frame.size(); ++i) {
    if (visible.test(static_cast<int>(i)))
      frame[i]->flags &= ~kVoxelHidden;
    else
      frame[i]->flags |= kVoxelHidden;
  }
}

// Each instance starts with the 32-bit index of a voxel in the current frame, and those whose
// voxel is hidden are taken off the total. An index outside the frame still counts as visible, as
// does the whole list when there is no data to read.
int DefMeshFile::countVisible(const MeshChannel& instances) const {
  if (!instances.data || instances.elementSize < 4) return static_cast<int>(instances.elementCount);
  int count = static_cast<int>(instances.elementCount);
  for (uint32_t i = 0; i < instances.elementCount; ++i) {
    uint32_t index;
    memcpy(&index, static_cast<const uint8_t*>(instances.data) + uint64_t{i} * instances.elementSize, 4);
    VoxelSlot* other = slotAt(currentFrame_, static_cast<int>(index));
    if (other && (other->flags & kVoxelHidden)) --count;
  }
  return count;
}

// The order matters for a voxel with several kinds: particles come before hair, and hair before
// faces.
static uint16_t countedChannel(uint32_t flags) {
  if (flags & kVoxelParticles) return kChannelParticlePositions;
  if (flags & kVoxelHair) return kChannelHairStrands;
  return kChannelFaces;
}

std::pair<int, int> DefMeshFile::getVoxelCounts(int index) {
  VoxelSlot* slot = slotAt(currentFrame_, index);
  if (!slot) return {0, 0};
  std::lock_guard<std::mutex> guard(loadLock_);
  return voxelCountsLocked(*slot);
}

// The caller must hold loadLock_: it keeps a loaded voxel from being deleted and the stream from
// being moved by another load. Counts are kept in the slot after the first success, with -1
// marking those not yet taken.
std::pair<int, int> DefMeshFile::voxelCountsLocked(VoxelSlot& slot) {
  if (slot.elementCount != -1) return {slot.elementCount, slot.instanceCount};
  uint16_t counted = countedChannel(slot.flags);
  // countedChannel() falls back to faces, which would be wrong for a voxel flagged as none of the
  // three kinds.
  if (!(slot.flags & (kVoxelParticles | kVoxelHair | kVoxelMesh))) counted = 0xffff;
  int elements = 0, instances = 0;
  if (slot.state.load(std::memory_order_acquire) & kLoaded) {
    // Unloading takes the load lock, which this caller holds.
    const MeshChannel* channel = slot.voxel->getChannel(counted);
    elements = channel ? static_cast<int>(channel->elementCount) : 0;
    if (const MeshChannel* list = slot.voxel->getChannel(kChannelInstances)) instances = countVisible(*list);
  } else if (countFromFile(slot, counted, &elements, &instances)) {
    // Nothing is stored after a failed read, so the next request tries the file again.
    return {0, 0};
  }
  slot.elementCount = elements;
  slot.instanceCount = instances;
  return {elements, instances};
}

// Turns an exception from the reader's containers into an error, so the counting calls answer 0
// when memory is short.
ErrorCode DefMeshFile::countFromFile(VoxelSlot& slot, uint16_t counted, int* elements, int* instances) {
  try {
    return countChannelsInFile(slot, counted, elements, instances);
  } catch (const ExceptionMsg& e) {
    return meshError(kGetWhere, -1, "%s", e.getMessage());
  }
}

// Gets the counts without loading the voxel. A voxel is stored as a channel count, that many
// headers, then the channels' data in header order. The element count is in a header, but the
// instances have to be read to tell which are visible.
ErrorCode DefMeshFile::countChannelsInFile(VoxelSlot& slot, uint16_t counted, int* elements, int* instances) {
  if (ErrorCode error = seekTo(stream_, slot.position)) return error;
  uint32_t count = 0;
  if (ErrorCode error = readValue(stream_, &count)) return error;
  // Each channel needs its header and at least four more bytes, so a larger count cannot be
  // genuine and is refused before the header list grows.
  if (uint64_t{count} * (kChannelHeaderSize + 4) > bytesLeft(stream_))
    return meshError(kGetWhere, -1, "Voxel with %u channels does not fit in the file", count);
  MeshChannelList headers;
  int instanceAt = -1;
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t h[kChannelHeaderSize];
    if (ErrorCode error = readBytes(stream_, h, sizeof h)) return error;
    MeshChannel channel;
    memcpy(&channel.elementSize, h, 4);
    memcpy(&channel.elementCount, h + 4, 4);
    memcpy(&channel.id, h + 8, 2);
    memcpy(&channel.dependentId, h + 10, 2);
    memcpy(&channel.flags, h + 12, 4);
    // The flags come from the file, which cannot say whether this process owns the data.
    channel.flags &= ~kChannelOwnsData;
    headers.push_back(channel);
    if (!found && channel.id == counted) {
      *elements = static_cast<int>(channel.elementCount);
      found = true;
    }
    if (channel.id == kChannelInstances && instanceAt < 0) {
      instanceAt = static_cast<int>(i);
      if (found) break;
    }
  }
  *instances = 0;
  if (instanceAt < 0) return {};
  // The loop may have stopped before the last header, so the start of the data is worked out from
  // the full channel count.
  if (ErrorCode error = seekTo(stream_, slot.position + 4 + uint64_t{count} * kChannelHeaderSize))
    return error;
  for (int i = 0; i < instanceAt; ++i)
    if (ErrorCode error = readChannelData(stream_, headers[i], true)) return error;
  MeshChannel& list = headers[instanceAt];
  ErrorCode error = readChannelData(stream_, list, false);
  if (!error) *instances = countVisible(list);
  list.freeData();
  return error;
}

// Adds up elements over the current frame's voxels of the wanted kinds, one share for the voxel if
// visible and one per visible instance. A voxel of 100 faces with 3 visible instances adds 400, or
// 300 when it is hidden itself.
uint64_t DefMeshFile::getNumPrimitives(uint32_t kindMask) {
  if (frames_.empty()) return 0;
  std::lock_guard<std::mutex> guard(loadLock_);
  uint64_t total = 0;
  for (auto& slot : *frames_[currentFrame_]) {
    uint32_t flags = slot->flags;
    if (!(flags & kindMask)) continue;
    if ((flags & (kVoxelHidden | kVoxelHasInstances)) == kVoxelHidden) continue;
    // Instances are counted at the voxel that holds the instance list, so adding them here would
    // count them twice.
    if (flags & kVoxelInstance) continue;
    // Uses the locked form because getVoxelCounts() would take loadLock_ a second time, and
    // std::mutex is not recursive.
    auto [elements, instances] = voxelCountsLocked(*slot);
    uint64_t copies = (flags & kVoxelHidden ? 0 : 1) + static_cast<uint64_t>(std::max(instances, 0));
    total += copies * static_cast<uint64_t>(std::max(elements, 0));
  }
  return total;
}

// Only the text after the last dot decides, ignoring case: "shot.v2.ABC" gets the Alembic reader,
// while other names, even without a dot, get this one. The caller owns the result, which is null
// for an empty name or when memory is short.
MeshFile* createMeshFile(const char* name) {
  if (!name || !*name) return nullptr;
  const char* dot = strrchr(name, '.');
  if (dot && strcasecmp(dot + 1, "abc") == 0) return createAlembicMeshFile();
  return new (std::nothrow) DefMeshFile();
}

}  // namespace ZUtils

/*
 * Reads the meshes, curves and points of an Alembic archive into a table of voxels and hands out
 * their geometry on request through a cache. An init call opens the archive, indexes its objects,
 * walks them from the top or from a named object, then sorts, numbers and tabulates the voxels
 * found. Afterwards getVoxel builds geometry for a voxel and frame key at most once while it is
 * held, and releaseVoxel gives it back. The cache map is guarded by cacheLock_ and building and
 * freeing by computeLock_; code that holds both takes computeLock_ first. Settings that steer the
 * walk must be in place before init.
 */
#include "import/alembic/alembic_mesh_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/spin_rw_lock.h"
#include "foundation/throwing_allocations.h"
#include "import/alembic/alembic_hair.h"
#include "import/alembic/alembic_mesh.h"
#include "import/alembic/alembic_particle.h"
#include "import/alembic/format/factory/i_factory.h"
#include "import/meshfile/def_mesh_file.h"
#include "zeth/valloc.h"

namespace ZUtils {

using Alembic::Abc::IObject;
using Alembic::Abc::AbcA::ObjectReaderPtr;
namespace AbcGeom = Alembic::AbcGeom;

namespace {

// A start time within a millionth of this value counts as not yet set, which is how setFPS knows
// there is no offset to derive.
constexpr double kUnsetStart = 3.4028234663852886e38;
constexpr const char* kWhere = "AlembicMeshFile::init()";

// Unlocks in the destructor, so an early return or an exception inside the scope cannot leave the
// word locked.
struct ReadLock {
  explicit ReadLock(std::atomic<uint32_t>& w) : word(w) { SpinRWLock::lockRead(word); }
  ~ReadLock() { SpinRWLock::unlockRead(word); }
  std::atomic<uint32_t>& word;
};
struct WriteLock {
  explicit WriteLock(std::atomic<uint32_t>& w) : word(w) { SpinRWLock::lockWrite(word); }
  ~WriteLock() { SpinRWLock::unlockWrite(word); }
  std::atomic<uint32_t>& word;
};

// The renderer core's default allocations stay off while an archive is read.
struct DefaultAllocationsOff {
  DefaultAllocationsOff() : saved(vallocGetDefaultAllocationsEnable()) {}
  ~DefaultAllocationsOff() { vallocSetDefaultAllocations(saved); }
  int saved;
};

// The index fills the low 32 bits and the frame key the high 32: voxel 3 at frame key 2 gives
// 0x0000000200000003. The cast to uint32_t keeps a negative index from spreading its sign into the
// frame half.
uint64_t cacheKey(int index, uint32_t frameKey) {
  return static_cast<uint32_t>(index) | (uint64_t{frameKey} << 32);
}

bool validObject(const IObject& object) { return object.valid(); }

// Files the object under its normalized full name, the same form initFrom looks up. The ancestors
// are collected from the parent upwards and then reversed, so they run from the top down and leave
// out the object itself, which is the stack walkObjects expects on entry.
void indexObject(std::unordered_map<std::string, ObjectIndexEntry>& index, const IObject& object) {
  ObjectIndexEntry& entry = index[normalizeObjectPath(object.getFullName().c_str())];
  entry.object = object;
  entry.ancestors.clear();
  for (IObject parent = object.getParent(); validObject(parent); parent = parent.getParent())
    entry.ancestors.push_back(parent.getPtr());
  std::reverse(entry.ancestors.begin(), entry.ancestors.end());
}

// What an index entry or a visited object keeps: the entry, its key and its ancestors.
constexpr uint64_t kObjectHeldBytes = 512;
// What a voxel keeps besides: its schema readers, box cache and name lists.
constexpr uint64_t kVoxelHeldBytes = 12 << 10;

// An estimate for the budget, growing with name length and depth: a 20 character name at depth 3
// counts as 512 + 80 + three reader pointers.
uint64_t heldBytes(const IObject& object, std::size_t depth) {
  // The full name is held by the object, by its parent's copy and by the index key.
  return kObjectHeldBytes + 4 * object.getFullName().size() + depth * sizeof(ObjectReaderPtr);
}

// Visits depth first and charges the budget before anything is stored. Once the budget is spent
// the recursion stops and the index stays partial, which initFrom logs. A transform without
// children is passed over, so it cannot be opened by path.
void indexObjects(std::unordered_map<std::string, ObjectIndexEntry>& index, const IObject& object,
                  WalkBudget& budget, std::size_t depth) {
  if (!budget.take(object.getFullName(), heldBytes(object, depth))) return;
  if ((AbcGeom::IXform::matches(object.getHeader()) && object.getNumChildren() > 0) || isSupportedGeometry(object))
    indexObject(index, object);
  for (std::size_t i = 0; i < object.getNumChildren() && !budget.spent(); ++i)
    indexObjects(index, object.getChild(i), budget, depth + 1);
}

// Gives 0 for a name that cannot be queried or is not a regular file, so a directory adds nothing
// to the sum the budgets are based on.
uint64_t fileSize(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
}

}  // namespace

bool isSupportedGeometry(const IObject& object) {
  const auto& header = object.getHeader();
  return AbcGeom::IPolyMesh::matches(header) || AbcGeom::ISubD::matches(header) ||
         AbcGeom::ICurves::matches(header) || AbcGeom::IPoints::matches(header);
}

// Makes one spelling out of several, so index keys and requested paths compare equal: "a\b\"
// becomes "/a/b". A null path and "/" both give the empty string.
std::string normalizeObjectPath(const char* path) {
  std::string text = path ? path : "";
  convertSlashes(text.data(), '/');
  // Cuts at the first NUL, so a conversion that shortens the text in place leaves no tail in the
  // key.
  text.resize(std::char_traits<char>::length(text.c_str()));
  if (!text.empty() && text[0] != '/') text.insert(text.begin(), '/');
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Replaces any earlier index. fileBytes must be set before the call, because the index budget is
// made from it.
void AlembicArchiveRecord::assign(const Alembic::Abc::IArchive& opened) {
  archive = opened;
  objectIndex.clear();
  indexBudget = WalkBudget("object index", fileBytes);
  indexObjects(objectIndex, archive.getTop(), indexBudget, 0);
}

// Passes the existing files to the factory in reverse order: {a, b} is opened as {b, a}. Returns
// null when none of the names exists, and a record with errorText and no archive when the reader
// throws a standard exception other than a failed allocation.
std::shared_ptr<AlembicArchiveRecord> openAlembicArchive(const std::vector<std::string>& names) {
  std::vector<std::string> taken;
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    if (!it->empty() && fileExists(it->c_str())) taken.push_back(*it);
  if (taken.empty()) return nullptr;
  auto record = std::make_shared<AlembicArchiveRecord>();
  for (const std::string& name : taken) record->fileBytes += fileSize(name);
  try {
    Alembic::AbcCoreFactory::IFactory factory;
    factory.setWarningSink([](const std::string& text) { logMessage("Warning: Alembic: %s", text.c_str()); });
    const Alembic::Abc::IArchive archive = factory.getArchive(taken);
    if (archive.valid()) record->assign(archive);
  } catch (const std::bad_alloc&) {
    throw;  // not a damaged archive: initialisation reports it
  } catch (const std::exception& e) {
    record->errorText = e.what();
    if (record->errorText.empty()) record->errorText = "unknown error";
    record->archive = Alembic::Abc::IArchive();
  }
  return record;
}

AlembicMeshFile::AlembicMeshFile() = default;

AlembicMeshFile::~AlembicMeshFile() { clear(); }

AlembicVoxel* AlembicMeshFile::voxel(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= voxels_.size()) return nullptr;
  return voxels_[static_cast<std::size_t>(index)].get();
}

// Counts both ends of the time range: 0 to 1 second at 24 fps gives floor(24.5) + 1 = 25. The half
// rounds to the nearest frame instead of losing one to an inexact product.
int AlembicMeshFile::getNumFrames() {
  // Written as a negated comparison so that NaN, like an end before the start, gives a single
  // frame.
  if (!(endTime_ >= startTime_)) return 1;
  const double x = (endTime_ - startTime_) * fps_ + 0.5;
  if (!(x < 2147483646.0)) return 2147483647;
  return static_cast<int>(std::floor(x)) + 1;
}

// In sub-frame mode the high 16 bits of the key are the step count n and the low 16 the step k,
// with n = 0 meaning the default count. Key 0x00040002 at frame 10, shutter length 0.5, offset 0
// and 24 fps gives position 10 - 0.25 + 0.25 = 10, so t = 10 / 24 and s = 0.5 / 96, before the
// start time is added. Otherwise the key is ignored and the time follows currentFrame_ alone.
void AlembicMeshFile::frameTime(uint32_t frameKey, double* t, float* s) const {
  if (subFrameMode_) {
    uint32_t n = frameKey >> 16;
    if (n == 0) n = static_cast<uint32_t>(std::max(defaultSubSteps_, 1));
    const uint32_t k = frameKey & 0xffffu;
    const double position = static_cast<double>(shutterOffset_ + currentFrame_) - shutterLength_ * 0.5 +
                            static_cast<float>(static_cast<float>(k) * shutterLength_ / static_cast<float>(n));
    *t = position / fps_;
    *s = shutterLength_ / (fps_ * static_cast<float>(n));
  } else {
    *s = 1.0f / fps_;
    *t = static_cast<double>(*s * currentFrame_);
  }
  *t += startTime_;
}

MeshBox AlembicMeshFile::getVoxelBBox(int index, uint32_t frameKey) {
  AlembicVoxel* v = voxel(index);
  if (!v) return MeshBox();
  double t;
  float s;
  frameTime(frameKey, &t, &s);
  // Like a build, a box read from a damaged archive must not end the caller's thread.
  try {
    ThrowingAllocations throwing;
    return v->bbox(t, s);
  } catch (...) {
    noteReadFailure(index, "box");
    return MeshBox();
  }
}

// The exchange lets just the first failure through to the log, even when several threads fail at
// once; the later ones stay silent.
void AlembicMeshFile::noteReadFailure(int index, const char* what) {
  if (!buildFailureLogged_.exchange(true))
    logMessage("Alembic: the %s of voxel %d of \"%s\" could not be read; it stays empty\n", what, index,
               fileName_.c_str());
}

uint32_t AlembicMeshFile::getVoxelFlags(int index) {
  AlembicVoxel* v = voxel(index);
  return v ? static_cast<uint32_t>(v->kindFlags()) : 0u;
}

// Looks up under the read lock first, as most simple hits need no more. The second look under the
// write lock is needed because another thread may have inserted the key between the two locks. The
// map stores pointers, so an entry stays where it is until clear() deletes it.
AlembicMeshFile::CacheEntry* AlembicMeshFile::cacheEntry(uint64_t key) {
  {
    ReadLock read(cacheLock_);
    auto it = cache_.find(key);
    if (!it.atEnd()) return it.value();
  }
  WriteLock write(cacheLock_);
  auto it = cache_.find(key);
  if (!it.atEnd()) return it.value();
  // Owned by the unique_ptr until the insertion has succeeded, so a throwing insert does not leak
  // the entry.
  auto entry = std::make_unique<CacheEntry>();
  cache_.insert(key, entry.get());
  return entry.release();
}

// A null result has two meanings, and *failed tells them apart: false means the voxel really has
// no geometry at this time, true means the read broke off. getVoxel remembers only the first kind.
MeshVoxel* AlembicMeshFile::buildGuarded(AlembicVoxel& v, int index, double t, float s, bool* failed) {
  // A reader exception (a failed allocation included) must not escape a loader thread:
  // the voxel is empty this time and is tried again at the next request.
  *failed = false;
  try {
    ThrowingAllocations throwing;
    return v.build(index, t, s);
  } catch (...) {
    *failed = true;
    noteReadFailure(index, "geometry");
  }
  return nullptr;
}

// Each non-null result counts as one hold and has to be matched by one releaseVoxel; a null result
// holds nothing. *memory receives the size only when this call brings the voxel from unused to
// used, and 0 otherwise, so shared geometry is not counted twice.
MeshVoxel* AlembicMeshFile::getVoxel(int index, uint32_t frameKey, uint64_t* memory, MeshViewProvider* user) {
  AlembicVoxel* v = voxel(index);
  if (!v) return nullptr;
  CacheEntry* entry = nullptr;
  try {
    ThrowingAllocations throwing;
    entry = cacheEntry(cacheKey(index, frameKey));
  } catch (...) {
    noteReadFailure(index, "cache entry");
    return nullptr;
  }
  // The state holds the number of users plus the kBuilt bit. Counting this user before looking at
  // the bit keeps a concurrent release from freeing the voxel, since freeing requires the state to
  // be exactly kBuilt.
  const uint32_t held = entry->state.fetch_add(1) + 1;
  if (held & kBuilt) {
    if (memory) {
      MeshVoxel* built = entry->voxel;
      *memory = held == (kBuilt | 1u) && built ? built->memorySize() : 0;
    }
    return entry->voxel;
  }
  std::lock_guard<std::recursive_mutex> guard(computeLock_);
  // Checked again under the lock: another thread may have finished the same voxel while this one
  // waited, and then it is shared, not built twice.
  if (!(entry->state.load() & kBuilt)) {
    double t;
    float s;
    frameTime(frameKey, &t, &s);
    MeshVoxel* built = nullptr;
    bool failed = false;
    // A time and step already known to give nothing are not built again. The time is compared as
    // well as the key because outside sub-frame mode the same key stands for different times as
    // currentFrame_ moves.
    if (!(entry->emptyAt == t && entry->emptyStep == s)) built = buildGuarded(*v, index, t, s, &failed);
    if (!built) {
      // Not held and not built: a later request, at another time, builds again.
      if (!failed) {
        entry->emptyAt = t;
        entry->emptyStep = s;
      }
      // Takes back the hold from the start of the call, as the caller gets null and will have
      // nothing to release.
      entry->state.fetch_sub(1);
      if (memory) *memory = 0;
      return nullptr;
    }
    // The voxel pointer and the fields below must be stored before kBuilt is set, because callers
    // that see the bit read the voxel without taking computeLock_.
    entry->voxel = built;
    // releaseVoxel rebuilds the cache key from this field, so it must keep the frame key
    // unchanged.
    built->frameIndex = static_cast<int>(frameKey);
    built->viewProvider = user;
    if (memory) *memory = built->memorySize();
    uint32_t state = entry->state.load();
    // Other threads add their holds without the lock, so the bit is set in a retry loop; a plain
    // store would lose a count that arrived since the load.
    while (!entry->state.compare_exchange_weak(state, state | kBuilt)) {
    }
  } else if (memory) {
    *memory = 0;
  }
  return entry->voxel;
}

void AlembicMeshFile::freeVoxel(MeshVoxel* v) {
  if (!v) return;
  v->freeChannels();
  delete v;
}

// Drops one hold. *memory becomes the voxel's size when this was the last one, the counterpart of
// what getVoxel reports to the first user. With a preview mode set, an unused voxel stays in the
// cache; otherwise it is freed here.
void AlembicMeshFile::releaseVoxel(MeshVoxel* released, uint64_t* memory) {
  if (!released) return;
  if (memory) *memory = 0;
  CacheEntry* entry = nullptr;
  {
    ReadLock read(cacheLock_);
    auto it = cache_.find(cacheKey(released->voxelIndex, static_cast<uint32_t>(released->frameIndex)));
    if (!it.atEnd()) entry = it.value();
  }
  // A voxel that is not the one cached under its key is ignored, so the count of an unrelated
  // entry is not lowered.
  if (!entry || entry->voxel != released) return;
  const uint32_t before = entry->state.fetch_sub(1);
  if (before == (kBuilt | 1u) && memory) *memory = released->memorySize();
  if (previewMode_ != 0) return;
  std::lock_guard<std::recursive_mutex> guard(computeLock_);
  uint32_t expected = kBuilt;
  // Succeeds only if the voxel is still built and unused. If getVoxel took a hold after the
  // decrement above, the state is kBuilt + 1, the exchange fails and the voxel stays.
  if (entry->state.compare_exchange_strong(expected, 0u)) {
    freeVoxel(entry->voxel);
    entry->voxel = nullptr;
  }
}

// Turning a preview mode on frees the built voxels nobody holds, while held ones are told of the
// change in place. Turning it off frees nothing and only passes the flag on. Both locks are held,
// so no entry is built or added during the loop.
void AlembicMeshFile::setPreviewMode(int mode) {
  if (mode == previewMode_) return;
  std::lock_guard<std::recursive_mutex> guard(computeLock_);
  WriteLock write(cacheLock_);
  previewMode_ = mode;
  for (auto it = cache_.begin(); !it.atEnd(); ++it) {
    CacheEntry* entry = it.value();
    uint32_t expected = kBuilt;
    if (mode != 0 && entry->state.compare_exchange_strong(expected, 0u)) {
      freeVoxel(entry->voxel);
      entry->voxel = nullptr;
    } else {
      // Held while the flag changes, so a last release cannot free the voxel under it.
      const uint32_t held = entry->state.fetch_add(1) + 1;
      if ((held & kBuilt) && entry->voxel) entry->voxel->setPreviewMode(mode != 0);
      entry->state.fetch_sub(1);
    }
  }
}

// Passes on just the number of the pair; the name is left empty, and an index outside the table
// gives 0.
ResolvedMaterial AlembicMeshFile::getResolvedMaterial(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= resolvedMaterials_.size()) return {std::string(), 0};
  return {std::string(), resolvedMaterials_[static_cast<std::size_t>(index)].second};
}

// Texture channels (kind 0) win over attribute channels (kind 1) of the same name; -1 means
// neither map has it.
int AlembicMeshFile::getMapChannelIndex(const char* name) {
  const int texture = getMapChannelIndex(0, name);
  return texture != -1 ? texture : getMapChannelIndex(1, name);
}

int AlembicMeshFile::getMapChannelIndex(int kind, const char* name) {
  if (!name || !*name || (kind != 0 && kind != 1)) return -1;
  const auto& map = kind == 0 ? mapChannelMap_ : attributeChannelMap_;
  const auto it = map.find(name);
  return it == map.end() ? -1 : it->second;
}

// An empty table means the identity. With a filled table, an index outside it maps to 0, not to
// itself.
int AlembicMeshFile::remapVoxelIndex(int index) {
  if (remap_.empty()) return index;
  if (index < 0 || static_cast<std::size_t>(index) >= remap_.size()) return 0;
  return remap_[static_cast<std::size_t>(index)];
}

HostListEntry AlembicMeshFile::getHostListEntry(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= hostList_.size()) return {};
  return hostList_[static_cast<std::size_t>(index)];
}

// The offset is the start time in frames, negated: a start of 0.5 seconds at 24 fps gives -12. It
// has to follow the rate, so it is derived again here once an archive has set a start time.
void AlembicMeshFile::setFPS(float fps) {
  fps_ = fps;
  if (std::fabs(startTime_ - kUnsetStart) > std::max(kUnsetStart * 1e-6, 1e-6))
    frameOffset_ = static_cast<float>(-(static_cast<double>(fps_) * startTime_));
}

void AlembicMeshFile::setParams(const MeshFileParams& params) {
  if (params.frameOffsetOut) *params.frameOffsetOut = frameOffset_;
}

// The block grows with its version, so a field is read only when the version says it exists, and
// older callers keep the current settings for the rest. Type mask, instancing and sorting are used
// during init, so changing them later leaves the existing voxels as they are.
void AlembicMeshFile::setParameters(const AlembicMeshFileParameters* block) {
  if (!block) return;
  const AlembicMeshFileParameters& p = *block;
  sortByName_ = p.sortByName;
  geometryFlags_ = p.meshFlags;
  // Reports the current offset, which init and setFPS change; a caller that wants the offset of a
  // new archive has to ask after init.
  if (p.frameOffsetOut) *p.frameOffsetOut = frameOffset_;
  if (p.version >= 0x102) velocityAttribute_ = p.velocityName ? p.velocityName : "";
  if (p.version >= 0x103) {
    previewText_ = p.previewText;
    subdivideAll_ = p.subdivide;
    subdivision_ = p.subdivision;
  }
  if (p.version >= 0x104) instancing_ = p.instances;
  if (p.version >= 0x105) {
    velocityMultiplier_ = p.velocityMultiplier;
    // A multiplier of 2 or -1.5 switches exact motion bounds on, 1 does not. A later smaller
    // multiplier does not switch them off again here.
    if (std::fabs(p.velocityMultiplier) > 1.0f) exactMotionBounds_ = 1;
  }
  if (p.version >= 0x106) {
    subFrameMode_ = p.motionBlur;
    defaultSubSteps_ = p.samples;
    shutterLength_ = p.shutterLength;
    shutterOffset_ = p.shutterOffset;
  }
  // Despite the field's name, the value decides whether addObject keeps hair out of instancing.
  if (p.version >= 0x107) noHairInstancing_ = p.expandBounds;
  if (p.version >= 0x108) sampleMode_ = p.sampleMode;
  if (p.version >= 0x109) sampleModeArgument_ = p.sampleModeArgument;
  // 0x10A to 0x10F were never given out: the type mask came with 0x110.
  if (p.version >= 0x110) objectKinds_ = p.typeMask;
}

// The nearest object with an explicit setting decides: a child marked visible shows even under a
// hidden parent, and a chain with no setting at all is visible. Results are cached by full name,
// so shared ancestors are read once; the cache holds for one time only and must not be reused for
// another.
int effectiveVisibility(const IObject& object, double t, std::unordered_map<std::string, int>& cache) {
  if (!object.valid()) return 1;
  const std::string key = object.getFullName();
  if (const auto it = cache.find(key); it != cache.end()) return it->second;
  int visible = 1;
  switch (AbcGeom::GetVisibility(object, Alembic::Abc::ISampleSelector(t, Alembic::Abc::ISampleSelector::kFloorIndex))) {
    case AbcGeom::kVisibilityHidden:
      visible = 0;
      break;
    case AbcGeom::kVisibilityVisible:
      visible = 1;
      break;
    default: {
      const IObject parent = object.getParent();
      visible = parent.valid() ? effectiveVisibility(parent, t, cache) : 1;
    }
  }
  cache.emplace(key, visible);
  return visible;
}

// Voxels beyond the end of the bit set count as enabled. A disabled voxel is hidden without
// reading the archive, and an enabled one whose visibility cannot be read stays visible.
void AlembicMeshFile::setVoxelVisibility(const BitSet& enabled) {
  const double t = startTime_ + static_cast<double>(currentFrame_ / fps_);
  std::unordered_map<std::string, int> cache;
  for (std::size_t i = 0; i < voxels_.size(); ++i) {
    AlembicVoxel* v = voxels_[i].get();
    if (!v) continue;
    const int index = static_cast<int>(i);
    const bool on = index >= enabled.bitCount() || enabled.test(index);
    bool visible = on;
    if (on) {
      const IObject* object = v->object();
      try {
        ThrowingAllocations throwing;
        visible = !object || effectiveVisibility(*object, t, cache) != 0;
      } catch (...) {
        visible = true;
      }
    }
    if (visible)
      v->flags &= ~uint32_t{kVoxelHidden};
    else
      v->flags |= kVoxelHidden;
  }
}

uint64_t AlembicMeshFile::getNumPrimitives(uint32_t kindMask) {
  // The same time frameTime gives for step 0 in sub-frame mode, that is, the opening of the
  // shutter.
  double t = subFrameMode_ ? (shutterOffset_ + currentFrame_ - shutterLength_ * 0.5) / fps_ : currentFrame_ / fps_;
  t += startTime_;
  return primitivesAt(kindMask, t);
}

// Instances are skipped as voxels and counted through their source, so the geometry is read once
// per source. A hidden source with 100 primitives and three instances, one of them hidden, adds 2
// * 100 = 200. A failed or negative count adds nothing.
uint64_t AlembicMeshFile::primitivesAt(uint32_t kindMask, double t) {
  uint64_t total = 0;
  for (const auto& v : voxels_) {
    const uint32_t f = static_cast<uint32_t>(v->kindFlags());
    if (!(f & kindMask)) continue;
    if ((f & (kVoxelHidden | kVoxelHasInstances)) == kVoxelHidden || (f & kVoxelInstance)) continue;
    int count = 0;
    try {
      ThrowingAllocations throwing;
      count = v->primitiveCount(t);
    } catch (...) {
      count = 0;
    }
    const uint64_t p = static_cast<uint64_t>(std::max(count, 0));
    uint64_t copies = (f & kVoxelHidden) ? 0 : 1;
    for (int i : v->instances) {
      const AlembicVoxel* copy = voxel(i);
      if (copy && !(copy->kindFlags() & kVoxelHidden)) ++copies;
    }
    total += copies * p;
  }
  return total;
}

// Frees built voxels whatever their user count, so no pointer from getVoxel may be used
// afterwards.
void AlembicMeshFile::clear() {
  std::lock_guard<std::recursive_mutex> guard(computeLock_);
  {
    WriteLock write(cacheLock_);
    for (auto it = cache_.begin(); !it.atEnd(); ++it) {
      CacheEntry* entry = it.value();
      if ((entry->state.load() & kBuilt) && entry->voxel) freeVoxel(entry->voxel);
      delete entry;
    }
    cache_.init(10, 0.8f, 0.25f);
  }
  voxels_.clear();
  instanceDigests_.clear();
  mapChannelMap_.clear();
  mapChannelTable_.clear();
  mapChannelCount_ = 0;
  attributeChannelMap_.clear();
  attributeChannelTable_.clear();
  indexTotal_ = objectCount_ = 0;
  meshSets_ = DefaultMeshSetsData();
  resolvedMaterials_.clear();
  fileName_.clear();
}

// Even the copy of the path is made inside the try, so running out of memory comes back as an
// error code and not as an exception.
ErrorCode AlembicMeshFile::init(const char* path) {
  std::vector<std::string> names;
  try {
    ThrowingAllocations throwing;
    names.emplace_back(path ? path : "");
  } catch (...) {
    return readError(path ? path : "");
  }
  return init(names, nullptr);
}

ErrorCode AlembicMeshFile::init(const std::vector<std::string>& names, const char* objectPath) {
  DefaultAllocationsOff allocations;
  // Declared outside the try so that the error message can still name the file; it is empty if the
  // copy itself failed.
  std::string first;
  try {
    ThrowingAllocations throwing;
    if (!names.empty()) first = names.front();
    return initFrom([&] { return openAlembicArchive(names); }, first, objectPath);
  } catch (...) {
    return readError(first.c_str());
  }
}

ErrorCode AlembicMeshFile::readError(const char* first) {
  ErrorCode result;
  ErrorCode::make(result, kWhere, -1, "Error reading Alembic archive for file \"%s\"!", first);
  return result;
}

// For an archive the caller has already opened. The name is used only for messages and as the
// stored file name, and nothing is opened from it.
ErrorCode AlembicMeshFile::initArchive(const Alembic::Abc::IArchive& archive, const char* name,
                                       const char* objectPath) {
  DefaultAllocationsOff allocations;
  return initFrom(
      [&] {
        auto record = std::make_shared<AlembicArchiveRecord>();
        if (archive.valid()) record->assign(archive);
        return record;
      },
      name ? name : "", objectPath);
}

// The common path of the init calls, which differ only in how they produce the record. Code -1
// reports an exception or an object path that is not in the index, -2 an archive that gave no
// voxels. An absent or unusable record skips the walk and goes straight to the check for an empty
// table.
ErrorCode AlembicMeshFile::initFrom(const std::function<std::shared_ptr<AlembicArchiveRecord>()>& open,
                                    const std::string& first, const char* objectPath) {
  ErrorCode result;
  fileName_ = first;
  try {
    // Failed allocations of the reader unwind to the catch below.
    ThrowingAllocations throwing;
    std::shared_ptr<AlembicArchiveRecord> record = open();
    if (record && record->usable()) {
      walkBudget_ = WalkBudget("object walk", record->fileBytes);
      if (record->indexBudget.spent())
        logMessage("Warning: Alembic archive \"%s\": %s; %zu objects indexed", first.c_str(),
                   record->indexBudget.message().c_str(), record->objectIndex.size());
      std::vector<ObjectReaderPtr> stack;
      if (objectPath && *objectPath) {
        const std::string key = normalizeObjectPath(objectPath);
        const auto it = record->objectIndex.find(key);
        if (it == record->objectIndex.end() || !it->second.object.valid()) {
          ErrorCode::make(result, kWhere, -1, "Can't find Alembic object \"%s\" in file \"%s\"!", key.c_str(),
                          first.c_str());
          SpinRWLock::reset(cacheLock_);
          return result;
        }
        // A copy of the ancestors without the object itself, which walkObjects pushes, so voxels
        // below a named object still get the transforms above it.
        stack = it->second.ancestors;
        walkObjects(it->second.object, stack);
      } else {
        walkObjects(record->archive.getTop(), stack);
      }
      if (walkBudget_.spent())
        logMessage("ERROR: Alembic archive \"%s\": %s; the %zu voxels made so far are kept", first.c_str(),
                   walkBudget_.message().c_str(), voxels_.size());
      // Must follow the walk, since each object found can move the start time earlier.
      frameOffset_ = static_cast<float>(-(static_cast<double>(fps_) * startTime_));
      // Sorting comes before numbering so that identifiers follow the sorted order, and before the
      // preview voxel is added so that it stays last. The preview is added only to a table with
      // voxels, which keeps the empty check below meaningful.
      if (sortByName_) sortVoxelsByName();
      if (!voxels_.empty()) voxels_.push_back(std::make_unique<AlembicPreview>(this));
      numberVoxels();
      for (uint32_t kind : {uint32_t{kVoxelMesh}, uint32_t{kVoxelHair}, uint32_t{kVoxelParticles}})
        buildMapChannelTable(kind);
      for (uint32_t kind : {uint32_t{kVoxelMesh}, uint32_t{kVoxelHair}, uint32_t{kVoxelParticles}})
        buildAttributeChannelTable(kind);
      buildShaderSets();
    }
  } catch (...) {
    clear();
    // clear() has just emptied the name, so it is set again for later messages.
    fileName_ = first;
    ErrorCode::make(result, kWhere, -1, "Error reading Alembic archive for file \"%s\"!", first.c_str());
    SpinRWLock::reset(cacheLock_);
    return result;
  }
  SpinRWLock::reset(cacheLock_);
  // With a narrower type mask an empty table can simply mean that nothing matched, so it counts as
  // an error only when the mask is 255.
  if (voxels_.empty() && objectKinds_ == 255)
    ErrorCode::make(result, kWhere, -2, "File \"%s\" is empty!", first.c_str());
  return result;
}

// Depth first, a parent before its children. While addObject runs, the stack goes from the top
// down to the object itself; the pop restores it for the next sibling. An object the budget
// refuses is skipped with its whole subtree.
void AlembicMeshFile::walkObjects(const IObject& object, std::vector<ObjectReaderPtr>& stack) {
  if (!object.valid()) return;
  if (!walkBudget_.take(object.getFullName(), heldBytes(object, stack.size()))) return;
  stack.push_back(object.getPtr());
  addObject(object, stack);
  for (std::size_t i = 0; i < object.getNumChildren() && !walkBudget_.spent(); ++i)
    walkObjects(object.getChild(i), stack);
  stack.pop_back();
}

namespace {

// Returns null for an object that cannot be opened as this type, has no samples, or has more than
// 2147483646 of them; *sampling is set only when a voxel is returned. Polygon meshes are counted
// by their positions, subdivision surfaces by the schema as a whole.
template <class SchemaObject>
std::unique_ptr<AlembicVoxel> makeMesh(AlembicMeshFile* file, const IObject& object, std::size_t* samples,
                                       Alembic::AbcCoreAbstract::TimeSamplingPtr* sampling) {
  const SchemaObject typed(object);
  if (!typed.valid() || !typed.getSchema().valid()) return nullptr;
  const auto& schema = typed.getSchema();
  if constexpr (std::is_same_v<SchemaObject, AbcGeom::IPolyMesh>)
    *samples = schema.getPositionsProperty().getNumSamples();
  else
    *samples = schema.getNumSamples();
  if (*samples < 1 || *samples > 2147483646u) return nullptr;
  *sampling = schema.getTimeSampling();
  return std::make_unique<AlembicMesh<typename SchemaObject::schema_type>>(file, typed);
}

template <class SchemaObject, class Voxel>
std::unique_ptr<AlembicVoxel> makeStrands(AlembicMeshFile* file, const IObject& object, std::size_t* samples,
                                          Alembic::AbcCoreAbstract::TimeSamplingPtr* sampling) {
  const SchemaObject typed(object);
  if (!typed.valid() || !typed.getSchema().valid()) return nullptr;
  const auto& schema = typed.getSchema();
  *samples = schema.getPositionsProperty().getNumSamples();
  // Identifiers may have more samples than positions: with 5 and 8, the count is 8, so the end
  // time comes from sample 7.
  if constexpr (std::is_same_v<SchemaObject, AbcGeom::IPoints>)
    *samples = std::max(*samples, schema.getIdsProperty().getNumSamples());
  if (*samples < 1 || *samples > 2147483646u) return nullptr;
  *sampling = schema.getTimeSampling();
  return std::make_unique<Voxel>(file, typed);
}

}  // namespace

// Turns one archive object into a voxel if its type is supported and wanted: mask bit 1 admits
// both kinds of mesh, 2 curves, 4 points. Other objects are passed over, and the walk still goes
// on to their children.
void AlembicMeshFile::addObject(const IObject& object, std::vector<ObjectReaderPtr>& stack) {
  const auto& header = object.getHeader();
  std::unique_ptr<AlembicVoxel> v;
  std::size_t samples = 0;
  Alembic::AbcCoreAbstract::TimeSamplingPtr sampling;
  if (AbcGeom::IPolyMesh::matches(header)) {
    if (!(objectKinds_ & 1)) return;
    v = makeMesh<AbcGeom::IPolyMesh>(this, object, &samples, &sampling);
  } else if (AbcGeom::ISubD::matches(header)) {
    if (!(objectKinds_ & 1)) return;
    v = makeMesh<AbcGeom::ISubD>(this, object, &samples, &sampling);
  } else if (AbcGeom::ICurves::matches(header)) {
    if (!(objectKinds_ & 2)) return;
    v = makeStrands<AbcGeom::ICurves, AlembicHair>(this, object, &samples, &sampling);
  } else if (AbcGeom::IPoints::matches(header)) {
    if (!(objectKinds_ & 4)) return;
    v = makeStrands<AbcGeom::IPoints, AlembicParticle>(this, object, &samples, &sampling);
  } else {
    return;
  }
  if (!v) return;
  // Charged before the times and counters change, so a voxel the budget refuses leaves no trace in
  // them.
  if (!walkBudget_.hold(object.getFullName(), kVoxelHeldBytes + stack.size() * sizeof(ObjectReaderPtr))) return;
  startTime_ = std::min(startTime_, sampling->getSampleTime(0));
  endTime_ = std::max(endTime_, sampling->getSampleTime(static_cast<Alembic::Util::index_t>(samples - 1)));
  const int kind = v->kindFlags();
  if (kind & kVoxelMesh) ++meshCount_;
  if (kind & kVoxelHair) ++hairCount_;
  if (kind & kVoxelParticles) ++particleCount_;
  if (transformSwitch_) v->collectTransforms(stack, startTime_, endTime_);
  widenByVisibility(object, startTime_, endTime_);
  if (instancing_ && (!noHairInstancing_ || !(v->kindFlags() & kVoxelHair))) {
    Alembic::Util::Digest digest;
    // An object without a properties hash is kept as a voxel of its own and never shares geometry.
    if (object.getPropertiesHash(digest)) {
      // The position the voxel gets from the push_back at the end, so nothing may be added to the
      // table in between.
      const int i = static_cast<int>(voxels_.size());
      // Only the first voxel with a digest is entered, so instances point straight at it and never
      // at another instance. With digests A, B, A, voxel 2 gets source 0 and voxel 0 lists
      // instance 2.
      const auto [it, inserted] = instanceDigests_.emplace(digest, i);
      if (!inserted) {
        const int o = it->second;
        v->instanceSource = o;
        v->flags |= kVoxelInstance;
        voxels_[static_cast<std::size_t>(o)]->instances.push_back(i);
        voxels_[static_cast<std::size_t>(o)]->flags |= kVoxelHasInstances;
      }
    }
  }
  voxels_.push_back(std::move(v));
}

// Sorts positions, not voxels, and then moves the voxels once. Names are fetched beforehand
// because the comparison runs many times.
void AlembicMeshFile::sortVoxelsByName() {
  std::vector<int> order(voxels_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::vector<std::string> names(voxels_.size());
  for (std::size_t i = 0; i < voxels_.size(); ++i) names[i] = voxels_[i]->fullName();
  std::sort(order.begin(), order.end(), [&](int a, int b) { return voxelNameLess(names[a], names[b]); });
  // Instance links are positions in the table: renumber them for the new order.
  std::vector<int> newIndex(voxels_.size());
  // The inverse of order: with order {2, 0, 1}, old voxel 2 moves to 0, voxel 0 to 1 and voxel 1
  // to 2, so newIndex is {1, 2, 0}.
  for (std::size_t n = 0; n < order.size(); ++n) newIndex[static_cast<std::size_t>(order[n])] = static_cast<int>(n);
  std::vector<std::unique_ptr<AlembicVoxel>> sorted(voxels_.size());
  for (std::size_t n = 0; n < order.size(); ++n) sorted[n] = std::move(voxels_[static_cast<std::size_t>(order[n])]);
  for (auto& v : sorted) {
    if (v->instanceSource >= 0) v->instanceSource = newIndex[static_cast<std::size_t>(v->instanceSource)];
    for (int& i : v->instances) i = newIndex[static_cast<std::size_t>(i)];
    std::sort(v->instances.begin(), v->instances.end());
  }
  voxels_.swap(sorted);
  for (auto& entry : instanceDigests_) entry.second = newIndex[static_cast<std::size_t>(entry.second)];
}

// Numbers meshes first, then hair, then particles, each in table order. A voxel reserves as many
// material numbers as it has materials: with 3 materials and a base of m it takes m to m + 2, and
// the next one starts at m + 3.
void AlembicMeshFile::numberVoxels() {
  for (int kind : {kVoxelMesh, kVoxelHair, kVoxelParticles}) {
    for (auto& v : voxels_) {
      if (!(v->kindFlags() & kind) || v->instanceSource >= 0) continue;
      v->defaultObjectId = static_cast<int>(++nextObjectId_);
      v->materialBase = static_cast<int>(nextMaterialBase_);
      nextMaterialBase_ += static_cast<unsigned>(v->materialCount());
    }
  }
  // A second pass, because after sorting a source can stand behind its instances and would not be
  // numbered yet. Instances take over the source's numbers and use up none themselves.
  for (auto& v : voxels_) {
    if (v->instanceSource < 0) continue;
    const AlembicVoxel* source = voxel(v->instanceSource);
    if (!source) continue;
    v->defaultObjectId = source->defaultObjectId;
    v->materialBase = source->materialBase;
  }
}

}  // namespace ZUtils

namespace ZUtils {

// The caller owns the result, which is null when memory for the object cannot be allocated.
MeshFile* createAlembicMeshFile() { return new (std::nothrow) AlembicMeshFile(); }

}  // namespace ZUtils

/*
 * Keeps the CPU-side model of a ray tracing scene: mesh records, the instances they hold, and the
 * flags and masks each instance carries. An instance id leads through instanceRecords_ to the
 * record that holds it, and then through that record's own map to the instance itself. Edits
 * change the instance in place and gather change bits in dirty_, which wait there for the upload.
 * meshMap_ owns the records and their meshes, so destroying a record must also clear its
 * instances' slots, their dirty bits and the alive counters.
 */
#include "renderer/scene/tlas_wrapper.h"

#include "renderer/gpu/resources.h"
#include "renderer/scene/blas_compaction.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/moving_instances_buffers.h"

namespace zedx {
namespace {

// These three bits sit directly above the 24-bit index, which is why deriveInstanceFlags masks
// with 0xFFFFFF before using it. For example 0x2000001 is BRDF 1 and 0x4000003 is material 3.
constexpr uint32_t kMaterialMissing = 1u << 24;
constexpr uint32_t kKindBRDF = 1u << 25;
constexpr uint32_t kKindMaterial = 1u << 26;

}  // namespace

// One device without a current structure is enough to answer false; with no devices at all the
// answer is true.
bool TLASMeshRecord::hasBLASEverywhere() const {
  const int n = mesh->deviceCount();
  for (int d = 0; d < n; ++d)
    if (!mesh->deviceState(d).currentBLAS()) return false;
  return true;
}

TLASWrapper::TLASWrapper(const ZE::Table<Device*>& devices, const ZUtils::RefString& name,
                         const MaterialRecords* materials, MovingInstancesBuffers* movingInstances)
    : devices_(devices), materials_(materials), name_(name), movingInstances_(movingInstances) {
  perDevice_.setCount(devices.count());
}

TLASWrapper::~TLASWrapper() {
  clear();
  name_.release();
}

// The order of the tests is the precedence: a missing material forces opaque even when the
// force-not-opaque bit is set, and that bit in turn wins over the material record. Culling is
// decided apart from opacity, so every branch reaches the last test. With 0x9000000, bits 24 and
// 27, the result is 4 | 1 = 5.
uint32_t TLASWrapper::deriveInstanceFlags(uint32_t flagWord) const {
  uint32_t flags;
  if (flagWord & kMaterialMissing) {
    flags = D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_OPAQUE;
  } else if (flagWord & kInstanceForceNotOpaque) {
    flags = D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_NON_OPAQUE;
  } else if (!materials_) {
    flags = D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_OPAQUE;
  } else {
    int32_t index = kUnsetMaterialIndex;
    // BRDF indices are passed complemented so that they cannot collide with material indices: BRDF
    // 3 becomes ~3 = -4, while material 3 stays 3. With neither kind bit the unset index is looked
    // up.
    if (flagWord & kKindBRDF)
      index = ~int32_t(flagWord & 0xFFFFFF);
    else if (flagWord & kKindMaterial)
      index = int32_t(flagWord & 0xFFFFFF);
    const uint8_t* record = materials_->getRecord(index);
    flags = (record[0] & 3) ? D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_NON_OPAQUE
                            : D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_OPAQUE;
  }
  if (!(flagWord & kInstanceKeepCulling)) flags |= D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE;
  return flags;
}

// Ids are numbered per wrapper, so a mesh of another wrapper can carry an id found here; comparing
// the pointer rejects it. The mesh must still be alive, since its id is read from it.
TLASMeshRecord* TLASWrapper::findMeshRecord(const BLASWrapper* mesh) const {
  if (!mesh) return nullptr;
  auto it = meshMap_.find(mesh->meshId());
  if (it.atEnd() || it.value()->mesh != mesh) return nullptr;
  return it.value();
}

BLASWrapper* TLASWrapper::addMesh(const ZUtils::RefString& name, BLASWrapper* base) {
  ++meshesAlive_;
  int32_t id;
  if (freedMeshIds_.count() > 0) {
    id = freedMeshIds_[freedMeshIds_.count() - 1];
    freedMeshIds_.setCount(freedMeshIds_.count() - 1);
    // A reused id can lie below the highest one, so it only ever raises the mark. A fresh id
    // exceeds all ids given since the last clear and is stored without a comparison.
    if (id > highestMeshId_) highestMeshId_ = id;
  } else {
    id = nextMeshId_++;
    highestMeshId_ = id;
  }
  auto* mesh = new BLASWrapper(name, id, devices_);
  auto* record = new TLASMeshRecord;
  record->mesh = mesh;
  meshMap_.insert(id, record);
  // A null or unregistered base is not an error: the new mesh simply becomes a root that can take
  // instances.
  if (TLASMeshRecord* baseRecord = findMeshRecord(base)) {
    record->base = baseRecord;
    baseRecord->derived.append(record);
  }
  return mesh;
}

// Destroys the derived records first, to any depth. A derived record's destruction does not touch
// its parent's table, so the loop can walk that table meanwhile. The mesh id is read before the
// mesh is deleted, and is freed last for addMesh to reuse.
void TLASWrapper::destroyRecord(TLASMeshRecord* record) {
  for (TLASMeshRecord* derived : record->derived) {
    derived->base = nullptr;
    destroyRecord(derived);
  }
  record->derived.clear();
  dropMeshInstances(*record);
  const int32_t id = record->mesh->meshId();
  meshMap_.erase(id);
  delete record->mesh;
  delete record;
  freedMeshIds_.append(id);
  --meshesAlive_;
}

void TLASWrapper::removeMesh(BLASWrapper* mesh) {
  TLASMeshRecord* record = findMeshRecord(mesh);
  // A derived mesh is refused because its base still lists the record and would later destroy it a
  // second time.
  if (!record || record->base) return;
  destroyRecord(record);
}

// Empties the mesh but keeps its record, id and instances, so instance ids held by callers stay
// valid. Its derived meshes are destroyed and their pointers become invalid.
void TLASWrapper::resetMesh(BLASWrapper* mesh) {
  TLASMeshRecord* record = findMeshRecord(mesh);
  if (!record) return;
  for (TLASMeshRecord* derived : record->derived) {
    derived->base = nullptr;
    destroyRecord(derived);
  }
  record->derived.setCount(0);
  mesh->clearGeometry();
}

int32_t TLASWrapper::addInstance(BLASWrapper* mesh, const ZUtils::Transform* transform, uint32_t flagWord) {
  TLASMeshRecord* record = findMeshRecord(mesh);
  if (!record || record->base) return -1;
  const int32_t id = instanceIds_.allocate();
  TLASInstance instance;
  if (transform) instance.transform = *transform;
  instance.flagWord = flagWord;
  instance.instanceFlags = deriveInstanceFlags(flagWord);
  record->instances.insert(id, instance);
  // The table grows to cover the new id, with null in any slot between, which recordOf reads as no
  // instance.
  if (size_t(id) >= instanceRecords_.size()) instanceRecords_.resize(size_t(id) + 1, nullptr);
  instanceRecords_[size_t(id)] = record;
  ++instancesAlive_;
  return id;
}

BLASWrapper* TLASWrapper::removeInstance(int32_t id) {
  TLASMeshRecord* record = recordOf(id);
  if (!record) return nullptr;
  // The next upload masks the entries out; the next build reclaims them.
  if (auto found = record->instances.find(id); !found.atEnd()) {
    const TLASInstance& instance = found.value();
    if (instance.firstTLASEntry >= 0 && instance.tlasEntryCount > 0)
      removedEntries_.emplace_back(instance.firstTLASEntry, instance.tlasEntryCount);
  }
  // The id may go to a new instance right after its release, and bits left here would then count
  // as that instance's changes.
  dirty_.erase(id);
  record->instances.erase(id);
  instanceRecords_[size_t(id)] = nullptr;
  --instancesAlive_;
  instanceIds_.release(id);
  return record->mesh;
}

TLASInstance* TLASWrapper::findInstance(int32_t id) const {
  const TLASMeshRecord* record = recordOf(id);
  if (!record) return nullptr;
  auto found = record->instances.find(id);
  return found.atEnd() ? nullptr : &found.value();
}

BLASWrapper* TLASWrapper::getInstanceMesh(int32_t id) const {
  const TLASMeshRecord* record = recordOf(id);
  return record ? record->mesh : nullptr;
}

void TLASWrapper::markInstanceDirty(int32_t id, uint32_t bits) {
  if (bits == 0) return;
  dirty_.findOrInsert(id) |= bits;
}

// Does not mark the instance dirty: the caller passes the returned bit to markInstanceDirty. The
// first real move also registers the id, with the registry's size before insertion as its slot, so
// the first mover gets 0 and the next 1. Later moves find the entry and keep the slot.
uint32_t TLASWrapper::setInstanceTransform(TLASInstance* instance, int32_t id,
                                           const ZUtils::Transform& transform) {
  if (!instance || instance->transform == transform) return 0;
  instance->transform = transform;
  if (movingInstances_) {
    bool inserted = false;
    auto slot = movingInstances_->registry.insert(id, int32_t(movingInstances_->registry.size()), &inserted);
    if (inserted) {
      movingInstances_->changed = true;
      instance->movingInstanceIndex = slot.value();
    }
  }
  return kChangeTransform;
}

uint32_t TLASWrapper::applyInstanceFlags(TLASInstance* instance, uint32_t flagWord) {
  if (!instance || instance->flagWord == flagWord) return 0;
  // A word that would drop the sticky bit is refused whole, so its material reference is not taken
  // over either.
  if ((instance->flagWord & kInstanceForceNotOpaque) && !(flagWord & kInstanceForceNotOpaque)) return 0;
  instance->flagWord = flagWord;
  const uint32_t flags = deriveInstanceFlags(flagWord);
  const bool derivedChanged = flags != instance->instanceFlags;
  instance->instanceFlags = flags;
  return derivedChanged ? kChangeFlagWord | kChangeInstanceFlags : kChangeFlagWord;
}

void TLASWrapper::setInstanceFlags(int32_t id, uint32_t flagWord) {
  markInstanceDirty(id, applyInstanceFlags(findInstance(id), flagWord));
}

void TLASWrapper::setInstanceMask(int32_t id, uint32_t bits, int mode) {
  TLASInstance* instance = findInstance(id);
  if (!instance) return;
  const uint32_t mask = mode == 1 ? instance->mask | bits : mode == 2 ? instance->mask & ~bits : bits;
  if (mask == instance->mask) return;
  instance->mask = mask;
  markInstanceDirty(id, kChangeMask);
}

// The transform and flags are applied and marked before the target mesh is checked. A null return
// therefore does not mean that nothing changed: with a derived target the instance stays on its
// mesh but has the new transform.
BLASWrapper* TLASWrapper::updateInstance(int32_t id, BLASWrapper* mesh, const ZUtils::Transform& transform,
                                         uint32_t flagWord) {
  if (!mesh) return nullptr;
  TLASMeshRecord* current = recordOf(id);
  if (!current) return nullptr;
  TLASInstance* instance = findInstance(id);
  const uint32_t bits =
      setInstanceTransform(instance, id, transform) | applyInstanceFlags(instance, flagWord);
  markInstanceDirty(id, bits);
  if (current->mesh == mesh) return nullptr;
  TLASMeshRecord* target = findMeshRecord(mesh);
  if (!target || target->base) return nullptr;
  // The instance lives inside the current record's map, so it is copied out before the erase ends
  // that entry.
  const TLASInstance moved = *instance;
  current->instances.erase(id);
  target->instances.insert(id, moved);
  instanceRecords_[size_t(id)] = target;
  return current->mesh;
}

// Unlike removeInstance this does not release the ids, so they are not handed out again until
// clear replaces the allocator.
void TLASWrapper::dropMeshInstances(TLASMeshRecord& record) {
  for (auto it = record.instances.begin(); !it.atEnd(); ++it) {
    if (recordOf(it.key())) {
      instanceRecords_[size_t(it.key())] = nullptr;
      --instancesAlive_;
    }
    dirty_.erase(it.key());
  }
  record.instances.init(10, 0.8f, 0.25f);
}

void TLASWrapper::clear() {
  // Roots take their derived meshes along.
  ZE::Table<TLASMeshRecord*, 0> roots;
  // The roots are gathered first because destroyRecord erases from meshMap_, which must not happen
  // during a walk over it.
  for (auto it = meshMap_.begin(); !it.atEnd(); ++it)
    if (!it.value()->base) roots.append(it.value());
  for (TLASMeshRecord* root : roots) destroyRecord(root);
  meshMap_.init(10, 0.8f, 0.25f);
  instanceRecords_.clear();
  instancesAlive_ = 0;
  dirty_.init(10, 0.8f, 0.25f);
  for (DeviceBuffers& buffers : perDevice_) buffers = DeviceBuffers();
  tlasInstanceCount_ = 0;
  instanceIds_ = IndexAllocator();
  // destroyRecord has just put every mesh id on this list. It must be empty before numbering
  // restarts at 0, or an id could be given out twice.
  freedMeshIds_.clear();
  meshesAlive_ = 0;
  nextMeshId_ = 0;
  highestMeshId_ = -1;
}

int32_t TLASWrapper::getDescriptorCount() const {
  int32_t geometries = 0;
  for (auto it = meshMap_.begin(); !it.atEnd(); ++it) geometries += it.value()->mesh->geometryCount();
  return geometries * kDescriptorsPerGeometry;
}

void TLASWrapper::writeDescriptors(int d, ID3D12DescriptorHeap* heap, int start) {
  ID3D12Device* device = devices_[d]->d3dDevice.get();
  const uint32_t increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE cpu = heap->GetCPUDescriptorHandleForHeapStart();
  D3D12_GPU_DESCRIPTOR_HANDLE gpu = heap->GetGPUDescriptorHandleForHeapStart();
  cpu.ptr += size_t(start) * increment;
  gpu.ptr += uint64_t(start) * increment;
  for (auto it = meshMap_.begin(); !it.atEnd(); ++it) {
    TLASMeshRecord* record = it.value();
    if (record->descriptorHandles.count() == 0) record->descriptorHandles.setCount(devices_.count());
    record->descriptorHandles[d] = {gpu, cpu};
    const size_t before = cpu.ptr;
    record->mesh->writeGeometryDescriptors(d, cpu, increment);
    // The mesh advances the CPU handle past what it wrote; moving the GPU handle by the same bytes
    // keeps both on the same slot for the next mesh.
    gpu.ptr += cpu.ptr - before;
  }
}

// Returns one past the last hit group in use, or 0 without meshes. A record at base 20 with 3
// geometries ends at 20 + 10 * 3 = 50.
int32_t TLASWrapper::getHitGroupEnd() const {
  int32_t end = 0;
  for (auto it = meshMap_.begin(); !it.atEnd(); ++it) {
    const TLASMeshRecord* record = it.value();
    const int32_t last = record->hitGroupBase + kHitGroupsPerGeometry * record->mesh->geometryCount();
    if (last > end) end = last;
  }
  return end;
}

// Measures the first device only, not the sum over devices, and answers an empty usage when there
// is none.
GpuMemoryUsage TLASWrapper::getMemoryUsage(int kinds) const {
  GpuMemoryUsage usage;
  if (devices_.count() == 0) return usage;
  ID3D12Device* device = devices_[0]->d3dDevice.get();
  const int meshKinds = kinds & (kMemoryGeometry | kMemoryBLAS);
  if (meshKinds)
    for (auto it = meshMap_.begin(); !it.atEnd(); ++it) usage += it.value()->mesh->getMemoryUsage(meshKinds);
  const DeviceBuffers& buffers = perDevice_[0];
  if (kinds & kMemoryInstances) {
    usage += resourceMemoryUsage(device, buffers.instanceDataCPU.get());
    usage += resourceMemoryUsage(device, buffers.instanceDataGPU.get());
  }
  if (kinds & kMemoryTLAS) {
    usage += resourceMemoryUsage(device, buffers.tlas.get());
    usage += resourceMemoryUsage(device, buffers.scratch.get());
    usage += resourceMemoryUsage(device, buffers.instanceDescs.get());
  }
  return usage;
}

bool TLASWrapper::compactBLAS() {
  ZE::Table<BLASWrapper*> meshes;
  for (auto it = meshMap_.begin(); !it.atEnd(); ++it) meshes.append(it.value()->mesh);
  if (meshes.count() == 0) return true;
  return compactBLASBuffers(devices_, meshes);
}

}  // namespace zedx

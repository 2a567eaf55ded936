/*
 * Turns scene plug-ins into fixed-size material and BRDF records and copies both tables to each
 * device. One signed id covers both kinds: zero and up is a material slot, a negative id is the
 * complement of a BRDF slot, and kUnassigned means no result. A lookup builds a key from instance
 * name and asset number, returns the stored id if there is one, and otherwise converts the plug-in
 * into a slot. Beside each record stands a side record with its flags, graphs and texture handles.
 * Graph offsets enter the records only in upload, so conversion and graph serialization come
 * before it.
 */
#include "renderer/materials/material_manager.h"

#include <cstring>

#include "foundation/log.h"
#include "plugin/parameter_readers.h"
#include "renderer/materials/shading_graph.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/materials/texture_pass_through.h"

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"

#include <directx/d3dx12.h>

using ZUtils::ZethPlugin;

// The name pool, graph manager and devices are kept as plain pointers and used again by the
// destructor through clear, so they must outlive this object.
MaterialManager::MaterialManager(const ZE::Table<zedx::Device*>& devices, NameIndexPool* names,
                                 zedx::TextureManager* textures, ShadingGraphManager* graphs)
    : names_(names), textures_(textures), graphs_(graphs) {
  // Texture inputs fold through the pass-through types (TexAColor and the like).
  buildTexturePassThroughTable();
  devices_.setCount(devices.count());
  for (int32_t i = 0; i < devices.count(); ++i) devices_[i].device = devices[i];
}

MaterialManager::~MaterialManager() {
  // Must come before devices_ is emptied: clear hands the buffers to each device for deferred
  // release.
  clear();
  materialList_.clear();
  devices_.clear();
  sidePool_.freeAll();
}

HLSLTextureData MaterialManager::defaultTextureData(bool scalar, float first) {
  HLSLTextureData t;
  // Zeroing the whole struct also covers padding and fields not set below, so equal defaults are
  // equal byte for byte.
  std::memset(static_cast<void*>(&t), 0, sizeof t);
  t.flagsAndColorspace = scalar ? kTexScalar : 0;
  t.color = {first, 0, 0};
  t.texMult = 0;
  // Zero is a valid texture index, so the absence of a texture has to be written as -1.
  t.textureID = -1;
  t.resultMult = 1;
  t.ccBrightness = 0;
  t.ccContrast = 1;
  t.invGamma = 1;
  t.repeatUV = {1, 1};
  t.offsetUV = {0, 0};
  return t;
}

namespace {
HLSLBRDFData makeDefaultBRDF();
// Filled during static initialization, so writeDefaultBRDF must not be called from another source
// file's static initializers, which may run while this is still zero.
const HLSLBRDFData kDefaultBRDF = makeDefaultBRDF();
}  // namespace

void MaterialManager::writeDefaultBRDF(HLSLBRDFData& r) {
  // Copying one prepared record spares every allocation the field-by-field setup.
  std::memcpy(static_cast<void*>(&r), &kDefaultBRDF, sizeof r);
}

namespace {
HLSLBRDFData makeDefaultBRDF() {
  auto defaultTextureData = [](bool scalar, float first = 0) { return MaterialManager::defaultTextureData(scalar, first); };
  HLSLBRDFData r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  HLSLShadingGraphData& g = r.graphData;
  g.firstNodeOffs = -1;
  HLSLShadingGraphDst* outputs[] = {&g.emissiveColor,  &g.diffuseColor,    &g.reflColor,
                                    &g.reflGlossiness, &g.metalness,       &g.reflFresnelIOR,
                                    &g.refractionColor, &g.refractIOR,     &g.refractionGlossiness};
  // Each output starts black with -1 for no node. The four non-zero constants below have to follow
  // this loop, which would overwrite them.
  for (HLSLShadingGraphDst* o : outputs) *o = {{0, 0, 0}, -1};
  g.reflGlossiness.color = {1, 0, 0};
  g.reflFresnelIOR.color = {1.6f, 0, 0};
  g.refractIOR.color = {1, 0, 0};
  g.refractionGlossiness.color = {1, 0, 0};

  r.emissiveColor = defaultTextureData(false);
  r.emissiveAmount = defaultTextureData(true, 1);
  r.diffuseColor = defaultTextureData(false);
  r.diffuseAmount = defaultTextureData(true, 1);
  HLSLBRDFReflData& l = r.refl1;
  l.color = defaultTextureData(false);
  l.amount = defaultTextureData(true, 1);
  l.glossiness = defaultTextureData(true, 1);
  l.metalness = defaultTextureData(true);
  l.fresnelIOR = defaultTextureData(true);
  l.enabled = 0;
  l.brdfType = 0;
  l.fresnelType = 0;
  l.glossinessIsRoughness = 0;
  l.amountIsIncidentMult = 0;
  l.lockIOR = 0;
  l.gtrGamma = 2;
  r.refractionColor = defaultTextureData(false);
  r.refractIOR = defaultTextureData(true);
  r.refractionGlossiness = defaultTextureData(true);
  r.bump = defaultTextureData(true);
  r.opacity = defaultTextureData(true);
  r.bumpMult = 1;
  // As with firstNodeOffs, zero would be a real offset, so the missing bump graph is marked by -1.
  r.bumpFirstNodeOffs = -1;
  r.bumpOutSlot0 = -1;
  r.bumpOutSlotU = -1;
  r.bumpOutSlotV = -1;
  r.bumpTexIsScalar = 0;
  r.hasRefr = 0;
  r.emissionAffectsGI = 0;
  r.hasFog = 0;
  r.fogColor = {1, 1, 1};
  r.fogMult = 1;
  r.fogBias = 1;
  return r;
}
}  // namespace

void MaterialManager::writeDefaultMaterial(HLSLMaterialData& r) {
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.flags = 0;
  r.brdfID = kUnassigned;
  r.maxMtlMultiID = -1;
  // Neither 0 nor -1 could mark an empty entry: 0 is material slot 0, and -1 is ~0, BRDF slot 0.
  for (int32_t& id : r.mtlMultiIDs) id = kUnassigned;
}

// Slots.

void MaterialManager::growSides(ZE::Table<MaterialSideRecord*, -1>& sides, int32_t count) {
  int32_t old = sides.count();
  sides.setCount(count);
  // The table holds pointers to pool elements, so enlarging it moves the pointers and not the
  // records. Entries below the old count keep theirs.
  for (int32_t i = old; i < count; ++i) sides[i] = sidePool_.newElement();
}

// Brings a side record back to empty, for a new slot, a reload or a removal. It may run repeatedly
// on one record, so deleteGraph gets null pointers and has to accept them.
void MaterialManager::resetSide(MaterialSideRecord* side) {
  if (!side) return;
  if (graphs_) {
    graphs_->deleteGraph(side->graph);
    graphs_->deleteGraph(side->bumpGraph);
  }
  side->graph = nullptr;
  side->bumpGraph = nullptr;
  side->textures.clear();
  side->flags = 0;
}

// Takes a slot only when index is still kUnassigned. An index already set is left alone together
// with its record, so a caller that brings its own slot keeps it.
void MaterialManager::allocateBRDF(int32_t& index) {
  if (index != kUnassigned) return;
  int32_t i = brdfSlots_.allocate();
  // A slot given back earlier can lie below the count, in which case nothing grows. Records and
  // side records grow together, so one index is valid in both tables.
  if (i >= brdfs_.count()) {
    brdfs_.setCount(i + 1);
    growSides(brdfSides_, i + 1);
  }
  // A reused slot still holds what its last owner wrote, so both halves are reset before anyone
  // sees the index.
  writeDefaultBRDF(brdfs_[i]);
  resetSide(brdfSides_[i]);
  index = i;
  // Records are mostly taken in order, and a kilobyte of a table kept from the last
  // scene is out of the cache: the next one is asked for while this one converts.
  if (i + 1 < brdfs_.capacity()) {
    const char* next = reinterpret_cast<const char*>(brdfs_.items() + i + 1);
    // One request per 64 bytes, so a record of 1024 bytes would take 16. The 1 announces a write
    // and the 3 asks to keep the data in cache. Nothing is read, so it does not matter that the
    // record lies past the count.
    for (size_t at = 0; at < sizeof(HLSLBRDFData); at += 64) __builtin_prefetch(next + at, 1, 3);
  }
}

void MaterialManager::allocateMaterial(int32_t& index) {
  if (index != kUnassigned) return;
  int32_t i = materialSlots_.allocate();
  if (i >= materials_.count()) {
    materials_.setCount(i + 1);
    growSides(materialSides_, i + 1);
  }
  // Same rule as for BRDFs: a recycled slot must not show its former flags or child ids.
  writeDefaultMaterial(materials_[i]);
  resetSide(materialSides_[i]);
  index = i;
}

// Decodes the signed id: 2 is material slot 2, and -3 is BRDF slot ~(-3) = 2. kUnassigned is
// tested first so that it is not decoded as a slot. Ids past the end of a table give null.
MaterialSideRecord* MaterialManager::sideOf(int32_t id) const {
  if (id == kUnassigned) return nullptr;
  if (id < 0) return ~id < brdfSides_.count() ? brdfSides_[~id] : nullptr;
  return id < materialSides_.count() ? materialSides_[id] : nullptr;
}

int32_t& MaterialManager::getMaterialFlags(int32_t id) {
  MaterialSideRecord* side = sideOf(id);
  if (side) return side->flags;
  // Callers get a reference they may write to, so an unknown id needs a real variable. It is
  // shared and zeroed on each such call, so nothing written there lasts.
  defaultFlags_ = 0;
  return defaultFlags_;
}

const uint8_t* MaterialManager::getRecord(int32_t index) const {
  MaterialSideRecord* side = sideOf(index);
  // Static, because the returned pointer outlives the call; an unknown id reads as flags of zero.
  static const int32_t kNone = 0;
  return reinterpret_cast<const uint8_t*>(side ? &side->flags : &kNone);
}

// Keys.

MaterialKey MaterialManager::acquireKey(const char* name, int32_t assetNumber) {
  MaterialKey key;
  key.assetNumber = assetNumber;
  // Every key made here holds a name reference, which the caller must pass on to storeKey or give
  // back through releaseKey. A null name counts as the empty one.
  if (names_) key.nameIndex = names_->acquire(name ? name : "").index;
  return key;
}

MaterialKey MaterialManager::acquireKey(ZethPlugin* plugin, int32_t assetNumber) {
  return acquireKey(plugin ? plugin->getInstanceName() : nullptr, assetNumber);
}

void MaterialManager::releaseKey(const MaterialKey& key) {
  if (names_ && key.nameIndex >= 0) names_->release({names_, key.nameIndex});
}

bool MaterialManager::findId(const MaterialKey& key, int32_t* id) const {
  auto it = materialIds_.find(key);
  // On a miss *id stays as it was.
  if (it.atEnd()) return false;
  *id = it.value();
  return true;
}

// Takes over the caller's name reference. A failed conversion is stored too, as kUnassigned, so
// the next lookup is answered without converting or logging again.
void MaterialManager::storeKey(const MaterialKey& key, int32_t id) {
  bool inserted = false;
  // Each entry of materialIds holds one reference to its name; materialKeys mirrors it.
  materialIds_.insert(key, id, &inserted);
  // The key was already present and that entry has its own reference, so this one is surplus.
  if (!inserted) releaseKey(key);
  // Failures have no slot to remove and would all share one id, so they get no reverse entry.
  if (id != kUnassigned) materialKeys_.insert(id, key);
}

void MaterialManager::addListEntry(ZethPlugin* plugin, int32_t id) {
  ZUtils::RefString name = zedx::getStringParam(plugin, "scene_name");
  if (!name.c_str() || !*name.c_str()) {
    const char* instance = plugin ? plugin->getInstanceName() : nullptr;
    name = ZUtils::RefString(instance ? instance : "");
  }
  // The count before the append is the index the new entry will have: 0 for the first one.
  materialListPositions_.insert(id, materialList_.count());
  const int32_t at = materialList_.count();
  materialList_.setCount(at + 1);
  materialList_[at].id = id;
  materialList_[at].name = std::move(name);
}

void MaterialManager::registerMaterial(ZethPlugin* plugin, const MaterialKey& key, int32_t id) {
  addListEntry(plugin, id);
  storeKey(key, id);
}

// True for plug-ins that are a BRDF and not also a material; these can share one key between both
// lookups. BRDFLayered is excluded and takes the material path, while a plug-in without a type
// name counts as plain.
bool MaterialManager::isPlainBRDF(ZethPlugin* plugin) {
  if (!plugin || !plugin->newInterface(EXT_BRDF) || plugin->newInterface(EXT_MATERIAL)) return false;
  const char* type = getPluginTypeName(plugin);
  return !type || std::strcmp(type, "BRDFLayered") != 0;
}

int32_t MaterialManager::findIndexById(uint32_t id) const {
  // The cast turns the unsigned form of a negative id back: 0xFFFFFFFF becomes -1, BRDF slot 0.
  auto it = materialListPositions_.find(static_cast<int32_t>(id));
  return it.atEnd() ? -1 : it.value();
}

// Lookups.

void MaterialManager::getBRDFIndex(int32_t& index, ZethPlugin* brdf, const PluginLoadContext& context) {
  MaterialKey key = acquireKey(brdf, context.assetNumber);
  int32_t id;
  if (findId(key, &id)) {
    releaseKey(key);
    // The table stores the complement, so a stored -3 gives index 2. kUnassigned is kept apart,
    // since flipping it would produce a false index.
    index = id == kUnassigned ? kUnassigned : ~id;
    return;
  }
  convertNewBRDF(index, brdf, context, key);
}

// Converts a BRDF whose key was not found. It owns the key's name reference from here on and
// either stores or releases it on each path, so callers must not release it again.
void MaterialManager::convertNewBRDF(int32_t& index, ZethPlugin* brdf, const PluginLoadContext& context,
                                     const MaterialKey& key) {
  dirty = 1;
  index = kUnassigned;
  convertBRDF(index, brdf, context);
  if (context.liveLink) {
    // With a live link a failure is not remembered, so the next lookup tries the plug-in again.
    if (index == kUnassigned) {
      releaseKey(key);
      return;
    }
    DependencyNode* node = context.liveLink->getDependencyNode(brdf);
    if (node) {
      node->kind = 4;
      // The node receives the signed id, not the slot index, so it can be told from a material.
      node->value = ~index;
    }
  }
  storeKey(key, index == kUnassigned ? kUnassigned : ~index);
}

void MaterialManager::getMaterialIndex(int32_t& id, ZethPlugin* plugin, const PluginLoadContext& context) {
  MaterialKey key = acquireKey(plugin, context.assetNumber);
  if (findId(key, &id)) {
    releaseKey(key);
    return;
  }
  dirty = 1;
  id = kUnassigned;
  if (isPlainBRDF(plugin)) {
    // Its own BRDF: the one key serves both, stored as the BRDF's.
    int32_t index = kUnassigned;
    convertNewBRDF(index, plugin, context, key);
    // Back from slot index to signed id: slot 1 becomes -2.
    id = index == kUnassigned ? kUnassigned : ~index;
    if (!context.liveLink) addListEntry(plugin, id);
    return;
  }
  convertMaterial(id, plugin, context, false);
  // Only without a live link are the id and list entry kept. With one, the key goes back and a
  // later request for the same plug-in converts it anew.
  if (!context.liveLink)
    registerMaterial(plugin, key, id);
  else
    releaseKey(key);
}

// Reload and removal.

void MaterialManager::loadMaterial(int32_t id, ZethPlugin* plugin, const PluginLoadContext& context) {
  // Converts the plug-in again into the slot it already has, so ids held by other records stay
  // valid. An id without a side record changes nothing.
  MaterialSideRecord* side = sideOf(id);
  if (!side) return;
  dirty = 1;
  ZE::Table<zedx::TextureHandle, -1> kept;
  // The handles must be taken before resetSide, which empties the texture table and deletes the
  // graphs that the next lines read.
  kept.takeOver(side->textures);
  ZE::Table<zedx::TextureHandle> graphTextures, bumpTextures;
  if (side->graph) side->graph->collectTextureHandles(graphTextures);
  if (side->bumpGraph) side->bumpGraph->collectTextureHandles(bumpTextures);
  resetSide(side);
  if (id < 0) {
    int32_t index = ~id;
    writeDefaultBRDF(brdfs_[index]);
    convertBRDF(index, plugin, context);
  } else {
    writeDefaultMaterial(materials_[id]);
    // The conversion takes its id by reference; passing one already assigned tells it which slot
    // to fill.
    int32_t same = id;
    convertMaterial(same, plugin, context, true);
  }
  // The kept handles go only now: a bitmap asked for again was never unloaded.
  kept.clear();
  graphTextures.clear();
  bumpTextures.clear();
}

void MaterialManager::removeMaterial(int32_t id) {
  MaterialSideRecord* side = sideOf(id);
  if (!side) return;
  dirty = 1;
  // Graphs and texture handles go before the slot is released, so a free slot holds on to nothing.
  resetSide(side);
  // A slot already free is not given back twice.
  if (id < 0)
    brdfSlots_.release(~id);
  else
    materialSlots_.release(id);
  auto it = materialKeys_.find(id);
  if (!it.atEnd()) {
    // A copy, because the key is still needed after its entry in materialIds_ is erased.
    MaterialKey key = it.value();
    auto held = materialIds_.find(key);
    if (!held.atEnd()) {
      materialIds_.erase(key);
      // The name reference belongs to the entry just erased, so it is given back only if that
      // entry existed.
      releaseKey(key);
    }
    materialKeys_.erase(id);
  }
}

// Upload.

namespace {

void nameAllocation(const zedx::GpuAllocationHandle& allocation, const char* name) {
  if (!allocation.get()) return;
  zedx::ComRef<ID3D12Object> object;
  if (SUCCEEDED(allocation.get()->QueryInterface(IID_PPV_ARGS(object.put()))))
    zedx::setDebugName(object.get(), ZUtils::RefString(), name);
}

// A replaced buffer may still be read by work the GPU has not finished.
void retire(zedx::GpuAllocationHandle& allocation, zedx::Device* device) {
  // Without a device or command wrapper there is nowhere to defer to, and the handle is simply
  // dropped.
  if (allocation && device && device->cmdWrapper) device->cmdWrapper->deferRelease(allocation, 0);
  allocation.reset();
}

// Replaces a pair of buffers and records the copy between them. Both new buffers exist before the
// old ones are retired, so a failed allocation returns false with the previous pair still in
// place. A size of zero retires both and counts as success.
bool uploadTable(zedx::Device* device, zedx::GpuAllocationHandle& cpu, zedx::GpuAllocationHandle& gpu,
                 const void* data, uint64_t size, const char* cpuName, const char* gpuName) {
  if (size == 0) {
    retire(cpu, device);
    retire(gpu, device);
    return true;
  }
  zedx::GpuAllocationHandle newCPU = device->uploadMemory.allocate(zedx::kTierForever, size, D3D12_RESOURCE_FLAG_NONE,
                                                                   D3D12_RESOURCE_STATE_GENERIC_READ);
  if (!newCPU.get()) return false;
  zedx::GpuAllocationHandle newGPU = device->defaultMemory.allocate(
      zedx::kTierForever, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  if (!newGPU.get()) return false;
  // Checked before anything is retired, so the throw also leaves the old buffers in place.
  if (!device->cmdWrapper || !device->cmdWrapper->cmdList) throw zedx::HrException(E_POINTER);
  retire(cpu, device);
  retire(gpu, device);
  cpu = std::move(newCPU);
  gpu = std::move(newGPU);
  nameAllocation(cpu, cpuName);
  nameAllocation(gpu, gpuName);
  zedx::uploadToBuffer(cpu.get(), data, size_t(size));
  // The copy is only recorded here and runs once the list is executed, so the CPU-side buffer has
  // to stay alive until then. CopyResource needs buffers of equal size, and both were allocated
  // with the same one.
  device->cmdWrapper->cmdList->CopyResource(gpu.get(), cpu.get());
  // The buffer was created as a copy target and must change state before shaders can read it.
  device->cmdWrapper->transitionBarrier(gpu.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                                        D3D12_RESOURCE_STATE_GENERIC_READ);
  return true;
}

}  // namespace

bool MaterialManager::upload() {
  // A count is one more than the highest slot: with 4 as the highest, 5 records are copied,
  // including free ones in between. That keeps a slot index equal to its position in the GPU
  // buffer.
  materialUploadCount_ = materialSlots_.highest() + 1;
  brdfUploadCount_ = brdfSlots_.highest() + 1;
  for (int32_t i = 0; i < brdfUploadCount_; ++i) {
    MaterialSideRecord* side = brdfSides_[i];
    // The offsets are read here, so the graphs must have been serialized by now; -1 stands for no
    // graph.
    brdfs_[i].graphData.firstNodeOffs = side->graph ? side->graph->serializedOffset() : -1;
    brdfs_[i].bumpFirstNodeOffs = side->bumpGraph ? side->bumpGraph->serializedOffset() : -1;
  }
  // A failure stops the loop, and devices handled earlier keep their new tables.
  for (DeviceBuffers& entry : devices_) {
    zedx::Device* device = entry.device;
    if (!device) continue;
    if (!uploadTable(device, entry.materialsCPU, entry.materialsGPU, materials_.items(),
                     uint64_t(materialUploadCount_) * sizeof(HLSLMaterialData),
                     "MaterialManager::HLSLMaterialData::CPU", "MaterialManager::HLSLMaterialData::GPU"))
      return false;
    if (!uploadTable(device, entry.brdfsCPU, entry.brdfsGPU, brdfs_.items(),
                     uint64_t(brdfUploadCount_) * sizeof(HLSLBRDFData), "MaterialManager::HLSLBRDFData::CPU",
                     "MaterialManager::HLSLBRDFData::GPU"))
      return false;
  }
  return true;
}

void MaterialManager::clear() {
  dirty = 0;
  // Fresh allocators restart slot numbering, so ids from before the call no longer mean anything.
  brdfSlots_ = zedx::IndexAllocator();
  materialSlots_ = zedx::IndexAllocator();
  defaultBRDF = kUnassigned;
  // Each entry owns one name reference, so these are released while the keys can still be read.
  for (auto it = materialIds_.begin(); !it.atEnd(); ++it) releaseKey(it.key());
  materialIds_.clear();
  materialKeys_.clear();
  // The record tables keep their storage for the next scene: a reload then writes
  // into memory it already has.
  brdfs_.setCount(0);
  materials_.setCount(0);
  // Must precede freeAll below, because resetSide reads the graph pointers out of the pooled
  // records.
  for (MaterialSideRecord* side : brdfSides_) resetSide(side);
  for (MaterialSideRecord* side : materialSides_) resetSide(side);
  brdfSides_.clear();
  materialSides_.clear();
  sidePool_.freeAll();
  materialList_.clear();
  materialListPositions_.clear();
  converting_.clear();
  materialUploadCount_ = 0;
  brdfUploadCount_ = 0;
  for (DeviceBuffers& entry : devices_) {
    retire(entry.materialsCPU, entry.device);
    retire(entry.materialsGPU, entry.device);
    retire(entry.brdfsCPU, entry.device);
    retire(entry.brdfsGPU, entry.device);
  }
}

void MaterialManager::logCycle(ZethPlugin* plugin, const char* materialName) {
  // A null string is not valid for %s, so missing names are printed as empty.
  const char* name = plugin ? plugin->getInstanceName() : nullptr;
  logMessage("Cyclic reference to plug-in %s, while loading material %s.", name ? name : "",
             materialName ? materialName : "");
}

// Derives flags from the finished record, so it belongs after refraction and opacity are filled
// in. It only adds bits; old ones go when resetSide zeroes the flags. Unassigned or out-of-range
// indices are ignored.
void MaterialManager::setBRDFSideFlags(int32_t index) {
  if (index == kUnassigned || index < 0 || index >= brdfs_.count()) return;
  MaterialSideRecord* side = brdfSides_[index];
  if (brdfs_[index].hasRefr != 0) side->flags |= kSideRefraction;
  if (brdfs_[index].opacity.textureID != -1) side->flags |= kSideOpacityTexture;
}

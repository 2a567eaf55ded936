/*
 * Describes the ray tracing pipeline and builds its state object for each device. A fixed
 * description lists shaders, hit groups and ray types; from it a list of heap-allocated subobjects
 * is made, flattened into one array and passed to D3D12. Subobjects refer to each other by list
 * index until that array exists, and several keep plain pointers to names, so the description must
 * outlive the build. A per-device set stores the results, and its entries can borrow the
 * description of another device.
 */
#include "renderer/gpu/rt_pipeline.h"

#include <cwchar>

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/root_signature_desc_wrapper.h"
#include "renderer/shaders/rt/rt_library.h"

namespace zedx {
namespace {

// Compares the text, not the pointers. A null matches nothing, not even another null.
bool sameName(const wchar_t* a, const wchar_t* b) {
  return a && b && std::wcscmp(a, b) == 0;
}

// Folds the empty string into null, so callers have one test for a missing name.
const wchar_t* nonEmpty(const wchar_t* name) {
  return name && *name ? name : nullptr;
}

}  // namespace

D3D12_SHADER_BYTECODE rayTracingLibraryBytecode() {
  return swd::bytecode(shaders::rayTracingLibrary());
}

// The subobject holds the address of this object's own `desc`, so the object must stay where it
// was created. The same goes for the other subobject types here, which is why the list stores
// pointers to them.
DXILLibraySubObject::DXILLibraySubObject() {
  subobject = {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &desc};
  desc.DXILLibrary = rayTracingLibraryBytecode();
}

void DXILLibraySubObject::setExports(const wchar_t* const* exportNames, int count) {
  // Every name first: the descriptions point into the strings, which must not move after.
  names.setCount(0);
  // The strings are copied, so the caller's array is not needed after this call.
  names.setCount(count);
  for (int i = 0; i < count; ++i) names[i] = exportNames[i];
  exports.setCount(count);
  // The null second field means the export is not renamed: it keeps the name it has in the
  // library.
  for (int i = 0; i < count; ++i) exports[i] = {names[i].c_str(), nullptr, D3D12_EXPORT_FLAG_NONE};
  desc.NumExports = UINT(count);
  desc.pExports = exports.items();
}

// The fields of `desc` are filled in by buildSubObjects(); the subobject points at them and sees
// the later values.
HitProgramSubObject::HitProgramSubObject() {
  subobject = {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &desc};
}

// The description stores a bare pointer, so the retained reference keeps the signature alive as
// long as this subobject.
LocalRootSignatureSubObject::LocalRootSignatureSubObject(ID3D12RootSignature* s)
    : signature(ComRef<ID3D12RootSignature>::retain(s)) {
  desc.pLocalRootSignature = s;
  subobject = {D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &desc};
}

GlobalRootSignatureSubObject::GlobalRootSignatureSubObject(ID3D12RootSignature* s)
    : signature(ComRef<ID3D12RootSignature>::retain(s)) {
  desc.pGlobalRootSignature = s;
  subobject = {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &desc};
}

// Keeps the caller's name array without copying it, so the array must stay in place until the
// state object is created. The target is an index because its final address is not known before
// create().
ExportAssociationSubObject::ExportAssociationSubObject(uint32_t target, const wchar_t* const* exportNames,
                                                       uint32_t count)
    : targetIndex(target) {
  // Marks the object so that create() may cast it to this type; a subobject of another type must
  // not set it.
  association = 1;
  desc.NumExports = count;
  desc.pExports = const_cast<LPCWSTR*>(exportNames);
  subobject = {D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &desc};
}

ShaderConfigSubObject::ShaderConfigSubObject(uint32_t maxPayload, uint32_t maxAttributes) {
  desc = {maxPayload, maxAttributes};
  subobject = {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &desc};
}

PipelineConfigSubObject::PipelineConfigSubObject(uint32_t maxRecursion) {
  desc.MaxTraceRecursionDepth = maxRecursion;
  subobject = {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &desc};
}

// Takes ownership of the subobject and returns its index. Associations store such indices, so
// entries must not be reordered or removed afterwards.
int StateObjectDesc::append(BaseSubObject* s) {
  subobjects.append(s);
  return subobjects.count() - 1;
}

int StateObjectDesc::addLocalRootSignature(ID3D12RootSignature* signature) {
  return append(new LocalRootSignatureSubObject(signature));
}

int StateObjectDesc::addExportAssociation(int target, const wchar_t* const* names, uint32_t count) {
  return append(new ExportAssociationSubObject(uint32_t(target), names, count));
}

// Builds the contiguous array D3D12 expects, resolves associations to addresses in it, and creates
// the state object. The result is empty on failure, which has then been passed to checkD3D.
ComRef<ID3D12StateObject> StateObjectDesc::create(ID3D12Device* device) {
  const int n = subobjects.count();
  ZE::Table<D3D12_STATE_SUBOBJECT, 0> array;
  array.setCount(n, true);
  // The copies still point to the descriptions inside the original objects, so changes made to an
  // association's `desc` below are seen through the array.
  for (int i = 0; i < n; ++i) array[i] = subobjects[i]->subobject;
  for (int i = 0; i < n; ++i) {
    if (!subobjects[i]->association) continue;
    auto* a = static_cast<ExportAssociationSubObject*>(subobjects[i]);
    // The association has to point into this array and not at the listed object's own subobject.
    // An index outside the list, including a negative one turned unsigned, gives null.
    a->desc.pSubobjectToAssociate = a->targetIndex < uint32_t(n) ? &array[int(a->targetIndex)] : nullptr;
  }
  const D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, UINT(n), array.items()};
  ComRef<ID3D12Device5> rtDevice = device ? queryRaytracingDevice(device) : ComRef<ID3D12Device5>{};
  ComRef<ID3D12StateObject> pipelineState;
  // A null device, or one without the ray tracing interface, ends up as E_NOINTERFACE and takes
  // the same failure path as a failed creation.
  const HRESULT hr = rtDevice ? rtDevice->CreateStateObject(&desc, IID_PPV_ARGS(pipelineState.put())) : E_NOINTERFACE;
  // The array goes with this call: no association may keep pointing into it.
  for (BaseSubObject* s : subobjects)
    if (s->association) static_cast<ExportAssociationSubObject*>(s)->desc.pSubobjectToAssociate = nullptr;
  if (!checkD3D(hr, "rtDevice->CreateStateObject(&desc, IID_PPV_ARGS(&pipelineState))")) return {};
  return pipelineState;
}

void StateObjectDesc::clear() {
  for (BaseSubObject* s : subobjects) delete s;
  subobjects.clear();
}

// Adds a name once and keeps first-come order; null and empty names are ignored. The table stores
// the pointer, so the text must live as long as the table. fill() passes string literals.
void RaytracingPipelineDesc::addUniqueName(Names& table, const wchar_t* name) {
  if (!nonEmpty(name)) return;
  for (const wchar_t* n : table)
    if (sameName(n, name)) return;
  table.append(name);
}

// Groups are told apart by export name alone, and the first one with a name wins. The shaders it
// imports become library exports and also get the geometry root signature; the group's own name is
// not a library export.
void RaytracingPipelineDesc::addHitGroup(const HitGroup& group) {
  if (!nonEmpty(group.exportName)) return;
  for (const HitGroup& g : hitGroups)
    if (sameName(g.exportName, group.exportName)) return;
  hitGroups.append(group);
  for (const wchar_t* import : {group.closestHit, group.anyHit, group.intersection}) {
    addUniqueName(libraryExports, import);
    addUniqueName(geometryExports, import);
  }
}

// Records the ray type in its slot and gathers its names in the export lists. Miss shaders go to
// the scene list, so they share a local root signature with ray generation and callable shaders.
void RaytracingPipelineDesc::addRayType(int index, uint64_t payloadSize, const wchar_t* missName,
                                        const HitGroup& triangleGroup, const HitGroup& boxGroup) {
  RayType& t = rayTypes[index];
  t = {true, payloadSize, missName, triangleGroup, boxGroup};
  addUniqueName(libraryExports, missName);
  addUniqueName(sceneExports, missName);
  addUniqueName(missExports, missName);
  addHitGroup(triangleGroup);
  addHitGroup(boxGroup);
  // One shader configuration serves the whole pipeline, so it needs the largest payload of all.
  if (payloadSize > maxPayloadSize) maxPayloadSize = payloadSize;
}

// Fills in the whole fixed pipeline: callables, ray generation shaders, then ten ray types. Array
// positions matter, since getShaderIdentifiers() turns them into output slots.
void RaytracingPipelineDesc::fill() {
  static const wchar_t* const kCallableNames[kCallables] = {L"callableGGXDir", L"callableGGXBRDF",
                                                           L"sp_callable_stage_generateCameraRay"};
  static const wchar_t* const kRayGenNames[kRayGens] = {
      L"sp_raygen_stages_updateOverlay",   L"sp_raygen_stages_pathTracing",
      L"rayGenFindDist",                   L"collisionSampling",
      L"rayGenCreateImportanceMap",        L"sp_raygen_bakeLightTexture",
      L"sp_raygen_bakeClearCounters",      L"debugClearOutputBuffer",
      L"debugDrawSampleLocations",         L"debugDrawEnvironmentImportanceMap",
      L"debugDrawEnvironmentImportanceSamples"};
  for (int i = 0; i < kCallables; ++i) {
    callables[i] = {true, kCallableNames[i], 4};
    if (callables[i].payloadSize > maxPayloadSize) maxPayloadSize = callables[i].payloadSize;
  }
  for (int i = 0; i < kRayGens; ++i) rayGens[i] = {true, kRayGenNames[i]};
  for (int i = 0; i < kCallables; ++i) {
    addUniqueName(libraryExports, kCallableNames[i]);
    addUniqueName(sceneExports, kCallableNames[i]);
  }
  for (int i = 0; i < kRayGens; ++i) {
    addUniqueName(libraryExports, kRayGenNames[i]);
    addUniqueName(sceneExports, kRayGenNames[i]);
  }
  // A group without a name is not added to the pipeline. Ray types that use it get the hit groups
  // of ray type 0 when identifiers are looked up.
  const HitGroup none;
  // The fields are export name, closest hit, any hit and intersection. Triangles leave the last
  // one null, because D3D12 intersects them itself.
  const HitGroup triShadow{L"TriShadowHitGroup", L"closestHit_Shadow", L"anyhit_Shadow", nullptr};
  const HitGroup boxShadow{L"BBoxShadowHitGroup", L"closestHit_BBox_Shadow", L"anyhit_BBox_Shadow",
                           L"bboxIntersection"};
  const HitGroup triFind{L"TriFindDistHitGroup", L"closestHit_Intersection", L"anyHit_Intersection", nullptr};
  // Box geometry answers find-distance rays too, so this group intersects its boxes.
  const HitGroup boxFind{L"BBoxFindDistHitGroup", L"closestHit_BBox_Intersection", nullptr, L"bboxIntersection"};
  const HitGroup gizmo{L"GizmoHitGroup", L"closestHit_Gizmo", L"anyHit_Gizmo", nullptr};
  const HitGroup triForward{L"TriHitStagesForwardGroup", L"sp_closestHit_tri_traceForwardRay",
                            L"sp_anyHit_tri_traceForwardRay", nullptr};
  const HitGroup boxForward{L"BBoxHitStagesForwardGroup", L"sp_closestHit_bbox_traceForwardRay", nullptr,
                            L"bboxIntersection"};
  // Ray type 0 needs both groups, as it is the fallback for types that lack one.
  addRayType(0, 16, L"miss_Shadow", triShadow, boxShadow);
  // 52 is the largest payload passed here, so a ray type with a bigger one would raise the limit
  // for the whole pipeline.
  addRayType(1, 52, L"miss_Intersection", triFind, boxFind);
  addRayType(2, 4, L"miss_EvalShadingGraph", none, none);
  addRayType(3, 12, L"miss_EvalAmbientOcclusion", none, none);
  addRayType(4, 32, L"miss_Gizmo", gizmo, none);
  addRayType(5, 4, L"sp_miss_traceForwardRay", triForward, boxForward);
  addRayType(6, 4, L"sp_miss_stage_sampleBRDF", none, none);
  addRayType(7, 4, L"sp_miss_stage_evalLight_chooseForwardRay", none, none);
  addRayType(8, 4, L"sp_miss_stage_evalLightTree_chooseForwardRay", none, none);
  addRayType(9, 4, L"sp_miss_stage_evalLightTreeMulti_chooseForwardRay", none, none);
}

// Appends everything that comes from the description: the library, the hit groups, two local root
// signatures with their associations, and the shader configuration. The list owns the new objects
// but points to names in this description, which must stay unchanged until the state object
// exists.
void RaytracingPipelineDesc::buildSubObjects(StateObjectDesc& list, ID3D12RootSignature* sceneSignature,
                                             ID3D12RootSignature* geometrySignature) const {
  auto* library = new DXILLibraySubObject;
  library->setExports(libraryExports.items(), libraryExports.count());
  list.append(library);
  for (const HitGroup& g : hitGroups) {
    auto* h = new HitProgramSubObject;
    h->desc.HitGroupExport = g.exportName;
    // An intersection shader is what makes a group procedural; without one it is a triangle group.
    h->desc.Type = g.intersection ? D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE : D3D12_HIT_GROUP_TYPE_TRIANGLES;
    h->desc.AnyHitShaderImport = g.anyHit;
    h->desc.ClosestHitShaderImport = g.closestHit;
    h->desc.IntersectionShaderImport = g.intersection;
    list.append(h);
  }
  // The returned index ties the association on the next line to this signature. The geometry pair
  // below works the same way.
  const int scene = list.addLocalRootSignature(sceneSignature);
  list.addExportAssociation(scene, sceneExports.items(), uint32_t(sceneExports.count()));
  const int geometry = list.addLocalRootSignature(geometrySignature);
  list.addExportAssociation(geometry, geometryExports.items(), uint32_t(geometryExports.count()));
  // No association is added for this one, so D3D12 applies it to all exports by default.
  list.append(new ShaderConfigSubObject(uint32_t(maxPayloadSize), maxAttributeSize));
}

// Fills one flat array: ray generation shaders, callables, miss shaders from 14, triangle groups
// from 24 and box groups from 34. The numbers follow from 11 + 3 = 14 and ten ray types per block,
// so a change to those counts must change them too.
void RaytracingPipelineDesc::getShaderIdentifiers(ID3D12StateObjectProperties* properties,
                                                  void* out[kIdentifiers]) const {
  auto id = [&](const wchar_t* name) -> void* {
    // Null properties or a missing name give a null entry instead of a lookup.
    return properties && nonEmpty(name) ? properties->GetShaderIdentifier(name) : nullptr;
  };
  for (int i = 0; i < kRayGens; ++i) out[i] = id(rayGens[i].exportName);
  for (int i = 0; i < kCallables; ++i) out[kRayGens + i] = id(callables[i].exportName);
  for (int t = 0; t < kRayTypes; ++t) {
    const RayType& type = rayTypes[t];
    out[14 + t] = id(type.missName);
    // Ray type 2 has no groups, so slot 26 gets the identifier of TriShadowHitGroup and slot 36
    // that of BBoxShadowHitGroup. Type 4 has a triangle group but borrows the box group for slot
    // 38.
    out[24 + t] = id(nonEmpty(type.triangleGroup.exportName) ? type.triangleGroup.exportName
                                                               : rayTypes[0].triangleGroup.exportName);
    out[34 + t] = id(nonEmpty(type.boxGroup.exportName) ? type.boxGroup.exportName
                                                          : rayTypes[0].boxGroup.exportName);
  }
}

DevicePipelineSet::DevicePipelineSet(int deviceCount) {
  entries_.setCount(deviceCount);
  for (Entry& e : entries_) e = Entry{};
}

// Builds or rebuilds the state object of one device. The description is made on the first call and
// reused later, while the subobject list is made anew each time because it holds the signatures
// passed in.
void DevicePipelineSet::buildPipeline(int index, ID3D12Device* device, ID3D12RootSignature* sceneSignature,
                                      ID3D12RootSignature* geometrySignature) {
  Entry& entry = entries_[index];
  if (!entry.desc) {
    entry.desc = new RaytracingPipelineDesc;
    entry.desc->fill();
    entry.shared = false;
  }
  StateObjectDesc list;
  // Limits TraceRay nesting to three levels, counted from the ray generation shader.
  list.append(new PipelineConfigSubObject(3));
  entry.desc->buildSubObjects(list, sceneSignature, geometrySignature);
  // A wrapper without tables gives a valid signature with no parameters, used here as the global
  // one.
  RootSignatureDescWrapper empty;
  ComRef<ID3D12RootSignature> global = empty.createRootSignature(device, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE);
  if (!global) {
    ZUtils::RefString text = ZUtils::ErrorCode::getText(empty.error);
    logMessage("Empty root signature error %d: %s", ZUtils::ErrorCode::codeAt(empty.error, 0),
               text.length() > 0 ? text.text() : "<empty>");
  }
  list.append(new GlobalRootSignatureSubObject(global.get()));
  ZUtils::Stopwatch watch;
  entry.stateObject = list.create(device);
  logMessage("createStateObject call with D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE took %d milliseconds !",
             int(watch.elapsed(1)));
  // The subobjects serve the creation call alone, so they and the signature references they hold
  // are dropped here.
  list.clear();
}

// Borrows the description of `from` and takes a reference to its state object. A description this
// entry owned is deleted first; the borrowed one still belongs to its owner, which must not be
// released or replaced while it is in use here.
void DevicePipelineSet::share(int index, int from) {
  Entry& entry = entries_[index];
  if (entry.desc && !entry.shared) delete entry.desc;
  entry.desc = entries_[from].desc;
  entry.stateObject = entries_[from].stateObject;
  entry.shared = true;
}

void DevicePipelineSet::release() {
  // Entries that borrow a description skip the delete, so one that several entries point to is
  // freed once, by its owner.
  for (Entry& e : entries_)
    if (!e.shared) delete e.desc;
  for (Entry& e : entries_) e.stateObject.reset();
  entries_.clear();
}

// E_NOINTERFACE is an expected answer, meaning no ray tracing support, and gives an empty pointer.
// Other failures throw, so callers must be ready for both.
ComRef<ID3D12Device5> queryRaytracingDevice(ID3D12Device* device) {
  ComRef<ID3D12Device5> rt;
  const HRESULT hr = device->QueryInterface(IID_PPV_ARGS(rt.put()));
  if (hr == E_NOINTERFACE) return {};
  if (FAILED(hr)) throw ComError(hr);
  return rt;
}

// Unlike queryRaytracingDevice(), this throws on every failure, a null state object included.
ComRef<ID3D12StateObjectProperties> getStateObjectProperties(ID3D12StateObject* stateObject) {
  ComRef<ID3D12StateObjectProperties> properties;
  if (!stateObject) throw ComError(E_POINTER);
  const HRESULT hr = stateObject->QueryInterface(IID_PPV_ARGS(properties.put()));
  if (FAILED(hr)) throw ComError(hr);
  return properties;
}

}  // namespace zedx

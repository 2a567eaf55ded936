// The scene's descriptor heaps, constant buffers, work buffers and root signatures.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <cstring>

#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/root_signature_desc_wrapper.h"
#include "renderer/scene/sampler_permutation_tables.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/scene_tables_static.h"

namespace zedx {
namespace {

// D3D12 reads a descriptor count of UINT_MAX as a range without an upper bound.
// buildSceneRootParameters does not advance its offset past such a range, so an entry placed
// behind it would overlap it; it has to stay the last one.
constexpr uint32_t kUnbounded = 0xFFFFFFFFu;
constexpr auto kCBV = D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
constexpr auto kSRV = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
constexpr auto kUAV = D3D12_DESCRIPTOR_RANGE_TYPE_UAV;

// One run of descriptors: `count` of them, bound to consecutive registers from `reg` on in
// register space 0. The offset is not stored. buildSceneRootParameters sums the counts that come
// before, so inserting or moving an entry shifts those behind it.
struct TableRange {
  D3D12_DESCRIPTOR_RANGE_TYPE type;
  uint32_t count;
  uint32_t reg;
};

// The scene table in offset order; the shader library declares the same registers.
constexpr TableRange kSceneTable[] = {
    {kUAV, 1, 2},  {kUAV, 1, 41}, {kUAV, 1, 25}, {kUAV, 1, 26}, {kUAV, 1, 27}, {kUAV, 1, 28},
    {kUAV, 1, 29}, {kUAV, 1, 30}, {kUAV, 1, 31}, {kUAV, 1, 32}, {kSRV, 1, 51}, {kSRV, 1, 52},
    {kSRV, 1, 0},  {kSRV, 1, 1},  {kSRV, 1, 43}, {kUAV, 1, 3},  {kCBV, 1, 4},  {kCBV, 1, 5},
    {kCBV, 1, 6},  {kCBV, 1, 7},  {kCBV, 1, 47}, {kCBV, 1, 45}, {kCBV, 1, 8},  {kCBV, 1, 14},
    {kUAV, 1, 15}, {kUAV, 1, 46}, {kUAV, 1, 48}, {kSRV, 1, 16}, {kSRV, 1, 17}, {kSRV, 1, 18},
    {kUAV, 1, 19}, {kSRV, 1, 20}, {kSRV, 1, 44}, {kSRV, 1, 21}, {kSRV, 1, 22}, {kSRV, 1, 23},
    {kSRV, 1, 24}, {kUAV, 1, 33}, {kUAV, 1, 34}, {kUAV, 1, 35}, {kUAV, 1, 36}, {kUAV, 1, 37},
    {kSRV, 1, 38}, {kSRV, 1, 39}, {kSRV, 1, 40}, {kSRV, 1, 12}, {kSRV, 1, 13}, {kUAV, 1, 49},
    {kUAV, 1, 50}, {kUAV, 1, 53}, {kUAV, 1, 54}, {kUAV, 1, 55}, {kUAV, 1, 56}, {kUAV, 1, 57},
    {kUAV, 1, 58}, {kUAV, 1, 59}, {kUAV, 1, 60}, {kUAV, 1, 61}, {kUAV, 1, 62}, {kUAV, 1, 63},
    {kUAV, 1, 64}, {kUAV, 1, 65}, {kUAV, 1, 66}, {kSRV, kUnbounded, 67},
};
// 63 single descriptors at offsets 0 to 62, then the unbounded range at 63. A new entry also needs
// a matching write in bindResources, a new kFixedTableSize and a shader register. The assert
// notices a change of length but not of order.
static_assert(sizeof(kSceneTable) / sizeof(kSceneTable[0]) == 64);

// Indexed by output kind, as is kOutputNames, so both lists must follow the numbering of the
// kOutput constants. Index 3, the colour output, is half-float RGBA; index 9, the noise level, is
// a single 32-bit float.
constexpr DXGI_FORMAT kOutputFormats[kOutputKinds] = {
    DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,       DXGI_FORMAT_R32G32B32A32_FLOAT,
    DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8G8B8A8_UNORM,
    DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,       DXGI_FORMAT_R16G16B16A16_FLOAT,
    DXGI_FORMAT_R32_FLOAT};
const char* const kOutputNames[kOutputKinds] = {"Rendered Normal & Depth",
                                                "Rendered Velocity",
                                                "Rendered Albedo",
                                                "Rendered RGB",
                                                "Rendered Additional",
                                                "Rendered Overlay",
                                                "Rendered Checker Normal & Depth",
                                                "Rendered Checker Velocity",
                                                "Rendered Checker RGB",
                                                "Noise Level"};

// Both masks name the device's own node, so on a linked adapter the memory is created on that node
// and visible to it. D3D12 demands the two UNKNOWN values for heap types other than CUSTOM.
D3D12_HEAP_PROPERTIES heapOf(const Device& device, D3D12_HEAP_TYPE type) {
  return {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
}

// Memory for kernels to read and write. It starts in the unordered access state, so the first
// dispatch needs no transition.
ComRef<ID3D12Resource> workBuffer(Device& device, uint64_t bytes) {
  return createBuffer(device, bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                      heapOf(device, D3D12_HEAP_TYPE_DEFAULT));
}

// D3D12 requires a resource on a readback heap to be created in COPY_DEST and to stay there, so a
// GPU copy into it takes no barrier on this side.
ComRef<ID3D12Resource> readbackBuffer(Device& device, uint64_t bytes) {
  return createBuffer(device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                      heapOf(device, D3D12_HEAP_TYPE_READBACK));
}

// GENERIC_READ is the state D3D12 requires for upload heaps, where the CPU writes the constants
// directly. A failed creation comes back as an empty reference and is reported later by
// validateDeviceResources.
ComRef<ID3D12Resource> constantBuffer(Device& device, uint64_t bytes, const char* name) {
  ComRef<ID3D12Resource> cb = createBuffer(device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                                           heapOf(device, D3D12_HEAP_TYPE_UPLOAD));
  if (cb) setDebugName(cb.get(), {}, name);
  return cb;
}

// Narrowing to 32 bits suits the constant buffers measured here, which are 256 or 512 bytes. Null
// counts as 0 bytes.
uint32_t bufferBytes(ID3D12Resource* r) {
  return r ? uint32_t(r->GetDesc().Width) : 0;
}

// Writes one acceleration structure view at the cursor and steps the cursor to the next slot. An
// address of 0 gives a null structure, which keeps the slot defined when there is nothing to trace
// against.
void accelerationView(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                      D3D12_GPU_VIRTUAL_ADDRESS address) {
  D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
  desc.ViewDimension = D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE;
  desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  desc.RaytracingAccelerationStructure.Location = address;
  // The resource argument must be null for this view dimension; D3D12 takes the structure from the
  // address in the description instead.
  device->CreateShaderResourceView(nullptr, &desc, cursor);
  cursor.ptr += increment;
}

void cbv(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment, ID3D12Resource* r) {
  createConstantBufferView(device, cursor, increment, r ? r->GetGPUVirtualAddress() : 0, bufferBytes(r));
}

// Logs the error that the failed build left in the wrapper and returns an empty signature, so the
// callers can report and return in one expression.
ComRef<ID3D12RootSignature> logRootSignatureError(RootSignatureDescWrapper& wrapper, const char* label) {
  ZUtils::RefString text = ZUtils::ErrorCode::getText(wrapper.error);
  logMessage("%s error %d: %s", label, ZUtils::ErrorCode::codeAt(wrapper.error, 0),
             text.length() > 0 ? text.text() : "<empty>");
  return {};
}

}  // namespace

// Creates one texture per output kind, each on the device's own node. A failure does not stop the
// loop: the remaining kinds are still created, the failed entry of `out` stays empty and the
// result is false. The set index appears only in the debug names, such as "Rendered Albedo [1]".
bool createOutputSet(Device& device, uint32_t width, uint32_t height, int set, OutputSet& out) {
  bool complete = true;
  for (int k = 0; k < kOutputKinds; ++k) {
    out[k] = createTexture2D(device, width, height, kOutputFormats[k], D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                             D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heapOf(device, D3D12_HEAP_TYPE_DEFAULT));
    if (!out[k]) {
      complete = false;
      continue;
    }
    char name[64];
    std::snprintf(name, sizeof name, "%s [%d]", kOutputNames[k], set);
    setDebugName(out[k].get(), {}, name);
  }
  return complete;
}

// Appends the scene table and the static samplers; records the fixed table size.
int buildSceneRootParameters(RootSignatureDescWrapper& wrapper) {
  // This is the first table of both scene signatures. The geometry signature adds its own table
  // after it.
  RootSignatureDescWrapper::DescriptorTable* table = wrapper.addDescriptorTable(0);
  uint32_t offset = 0;
  for (const TableRange& r : kSceneTable) {
    table->ranges.append({r.type, r.count, r.reg, 0, offset});
    // Each bounded range moves the offset by its count, so the 63 single entries end at 63. The
    // unbounded range is placed at 63 and leaves the offset alone, which makes the returned size
    // 63, the number of slots in front of the textures.
    if (r.count != kUnbounded) offset += r.count;
  }
  struct Sampler {
    D3D12_FILTER filter;
    D3D12_TEXTURE_ADDRESS_MODE u, v, w;
  };
  constexpr auto kWrap = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  constexpr auto kClamp = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  // The array index becomes the sampler register, so the order is part of the contract with the
  // shaders: s0 wraps, s1 clamps u but wraps v and w, s2 clamps with point filtering, s3 clamps
  // with linear filtering.
  const Sampler samplers[4] = {{D3D12_FILTER_MIN_MAG_MIP_LINEAR, kWrap, kWrap, kWrap},
                               {D3D12_FILTER_MIN_MAG_MIP_LINEAR, kClamp, kWrap, kWrap},
                               {D3D12_FILTER_MIN_MAG_MIP_POINT, kClamp, kClamp, kClamp},
                               {D3D12_FILTER_MIN_MAG_MIP_LINEAR, kClamp, kClamp, kClamp}};
  for (uint32_t i = 0; i < 4; ++i) {
    D3D12_STATIC_SAMPLER_DESC s{};
    s.Filter = samplers[i].filter;
    s.AddressU = samplers[i].u;
    s.AddressV = samplers[i].v;
    s.AddressW = samplers[i].w;
    s.MipLODBias = 0;
    s.MaxAnisotropy = 1;
    s.ComparisonFunc = D3D12_COMPARISON_FUNC_ALWAYS;
    s.BorderColor = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
    s.MinLOD = 0;
    // The range from 0 to the largest float leaves the mip level chosen by the shader
    // unrestricted.
    s.MaxLOD = D3D12_FLOAT32_MAX;
    s.ShaderRegister = i;
    s.RegisterSpace = 0;
    s.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    wrapper.staticSamplers.append(s);
  }
  return int(offset);
}

// Builds the scene table as a local root signature for ray tracing, or as a plain global one when
// `local` is false. createConstantBuffers asks for the global form for the copy pass of the moving
// instances. The layout is the same in both, so one descriptor heap serves either.
ComRef<ID3D12RootSignature> Scene::createSceneLocalRootSignature(int d, bool local) {
  RootSignatureDescWrapper wrapper;
  fixedTableSize = buildSceneRootParameters(wrapper);
  ComRef<ID3D12RootSignature> signature =
      wrapper.createRootSignature(devices[d]->d3dDevice.get(), L"Scene LRS",
                                  local ? D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE : D3D12_ROOT_SIGNATURE_FLAG_NONE);
  return signature ? signature : logRootSignatureError(wrapper, "Scene LRS");
}

// Builds a local signature with two tables: the scene's and one for a single geometry. The second
// holds four consecutive descriptors, a constant buffer followed by three shader resource views,
// and a geometry's views in the heap must follow that order.
ComRef<ID3D12RootSignature> Scene::createGeometryLocalRootSignature(int d) {
  RootSignatureDescWrapper wrapper;
  fixedTableSize = buildSceneRootParameters(wrapper);
  RootSignatureDescWrapper::DescriptorTable* geometry = wrapper.addDescriptorTable(1);
  // The geometry ranges use register space 1, so their numbers may repeat those of the scene
  // table. For instance t1 in space 0 is the scene's offset 13, while t1 in space 1 is the
  // geometry's offset 1.
  geometry->ranges.append({kCBV, 1, 0, 1, 0});
  geometry->ranges.append({kSRV, 1, 1, 1, 1});
  geometry->ranges.append({kSRV, 1, 2, 1, 2});
  geometry->ranges.append({kSRV, 1, 3, 1, 3});
  // Must equal the number of ranges appended above, since it is the distance between the views of
  // neighbouring geometries.
  descriptorsPerGeometry = kDescriptorsPerGeometry;
  ComRef<ID3D12RootSignature> signature = wrapper.createRootSignature(
      devices[d]->d3dDevice.get(), L"Scene, Geometry LRS", D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
  return signature ? signature : logRootSignatureError(wrapper, "Geometry LRS");
}

// Copies `size` bytes from the CPU into GPU-local memory by way of a temporary upload allocation
// and submits the copy at once. An empty handle means either that the size was 0 or that an
// allocation failed; callers that must tell these apart have to look at the size.
GpuAllocationHandle createInitializedBuffer(Device& device, CommandWrapper& commands, const char* name,
                                            const void* bytes, uint64_t size) {
  if (size == 0) return {};
  GpuAllocationHandle local =
      device.defaultMemory.allocate(kTierForever, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
  if (!local) return {};
  GpuAllocationHandle upload =
      device.uploadMemory.allocate(kTierTemp1, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
  if (!upload) return {};
  setDebugName(local.get(), {}, name);
  uploadToBuffer(upload.get(), bytes, size_t(size));
  commands.cmdList->CopyBufferRegion(local.get(), 0, upload.get(), 0, size);
  // The GPU reads the upload memory after the copy has been recorded, so the handle goes to the
  // command wrapper instead of being dropped at the end of this function.
  commands.deferRelease(upload, size);
  // The buffer was allocated as a copy destination. The shaders read it through views, which needs
  // a readable state.
  commands.transitionBarrier(local.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
  commands.executeAndSignal();
  return local;
}

// `count` is in 32-bit words, not bytes: 500 entries upload 2000 bytes. `out` is overwritten even
// on failure, when it becomes empty.
void uploadIntTable(Device& device, CommandWrapper& commands, GpuAllocationHandle& out, const void* words,
                    int count, const char* name) {
  out = createInitializedBuffer(device, commands, name, words, uint64_t(count) * 4);
}

// The steps depend on each other: the primes feed the permutations, and the packed permutations
// are what is uploaded. The CPU copies stay in the scene because bindResources takes the element
// counts from them. A failed upload marks the scene broken, yet the loop still goes on to the
// other devices.
bool Scene::buildSamplerTables() {
  buildHaltonPrimes(500, haltonPrimes);
  SamplerPermutationTables permutations;
  permutations.build(haltonPrimes);
  permutations.pack(haltonPermutations);
  for (int d = 0; d < devices.count(); ++d) {
    SceneDeviceRecord& pd = perDevice[d];
    uploadIntTable(*devices[d], *devices[d]->cmdWrapper, pd.haltonPrimes, haltonPrimes.items(), haltonPrimes.count(),
                   "Halton Primes");
    uploadIntTable(*devices[d], *devices[d]->cmdWrapper, pd.haltonPerm, haltonPermutations.items(),
                   haltonPermutations.count(), "Halton Permutations");
    if (!pd.haltonPrimes || !pd.haltonPerm) brokenState = 1;
  }
  return brokenState == 0;
}

// Creates what the scene table points at, then the heap and its views. The order matters: the
// buffers and sampler tables must exist before validateDeviceResources tests them, and only a
// complete set goes on to createDescriptorHeaps, which binds it. Device 0 takes the caller's
// output textures, while other devices create their own of the same size.
bool Scene::createConstantBuffers(const OutputSet sets[kOutputSets]) {
  const uint32_t w = renderWidth, h = renderHeight;
  // Widened before multiplying, so the byte sizes derived from it below are computed in 64 bits.
  const uint64_t pixels = uint64_t(w) * h;
  ZE::Table<int32_t, 0> neighbours;
  buildClosestNeighboursTable(neighbours);
  noiseTables.build();
  uint32_t lutCount = 0;
  const void* lut = resources->lutEntries(&lutCount);
  lutEntryCount = lutCount;
  for (int d = 0; d < devices.count(); ++d) {
    Device& device = *devices[d];
    SceneDeviceRecord& pd = perDevice[d];
    for (int s = 0; s < kOutputSets; ++s) {
      if (d == 0) {
        // Without `sets` the outputs of device 0 stay empty, and validateDeviceResources then
        // fails the call.
        for (int k = 0; k < kOutputKinds; ++k) pd.frame[s][k] = sets ? sets[s][k] : ComRef<ID3D12Resource>{};
      } else {
        createOutputSet(device, w, h, s, pd.frame[s]);
      }
    }
    pd.aaSum = workBuffer(device, pixels * 16);
    pd.aaSqrDiff = createTexture2D(device, w, h, DXGI_FORMAT_R32G32B32A32_FLOAT,
                                   D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                   heapOf(device, D3D12_HEAP_TYPE_DEFAULT));
    // D3D12 wants the size of a constant buffer view to be a multiple of 256, and cbv passes on
    // the full buffer size, so these are 256 or 512 bytes.
    pd.imageOptionsCB = constantBuffer(device, 256, "Image Options CB");
    pd.optionsCB = constantBuffer(device, 512, "Options CB");
    pd.perFrameCB = constantBuffer(device, 512, "Per Frame Data CB");
    pd.controlCB = constantBuffer(device, 256, "Control Data CB");
    pd.collisionCB = constantBuffer(device, 256, "Collision Data CB");
    pd.gizmoGlobalsCB = constantBuffer(device, 512, "Gizmo Globals CB");
    pd.debugCB = constantBuffer(device, 256, "Debug Data CB");
    pd.texDirtCB = constantBuffer(device, 256, "TexDirt Data CB");
    // The byte sizes here must match count times stride in bindResources: 0x200000 is 2048 cells
    // of 1024 bytes, 0x600 below is 32 records of 48 bytes, and 0x4A00 is 1184 records of 16
    // bytes.
    pd.lightGridP = workBuffer(device, 0x200000);
    pd.lightGridC = workBuffer(device, 0x200000);
    // Four entries of 24 bytes per pixel. A 1 by 1 image gives 96 bytes.
    pd.hashMapP = workBuffer(device, 4 * pixels * 24);
    pd.hashMapC = workBuffer(device, 4 * pixels * 24);
    pd.hashMapCounter = workBuffer(device, 4);
    pd.closestHitResult = workBuffer(device, 0x600);
    pd.closestHitResultReadback = readbackBuffer(device, 0x600);
    pd.closestHitIds = workBuffer(device, pixels * 4);
    pd.closestHitIdsReadback = readbackBuffer(device, pixels * 4);
    pd.colResult = workBuffer(device, 0x4A00);
    pd.colResultReadback = readbackBuffer(device, 0x4A00);
    CommandWrapper& commands = *device.cmdWrapper;
    pd.lutData = createInitializedBuffer(device, commands, "LUT Data", lut, uint64_t(lutCount) * 12);
    pd.perlinNoise = createInitializedBuffer(device, commands, "Perlin Noise Data", noiseTables.packed.items(),
                                             uint64_t(noiseTables.packed.count()) * 4);
    pd.closestNeighbours = createInitializedBuffer(device, commands, "Closest Neighbours Cubes", neighbours.items(),
                                                   uint64_t(neighbours.count()) * 4);
    // The buffers sized by n hold one record per ray of a dispatch, not per pixel. Each factor is
    // the record's stride in bytes and recurs in bindResources.
    const uint64_t n = device.rayDispatchWidth;
    pd.pathState = workBuffer(device, 68 * n);
    pd.pathStateExt = workBuffer(device, 40 * n);
    pd.rayQueries = workBuffer(device, 32 * n);
    pd.intersectionResults = workBuffer(device, 80 * n);
    pd.brdfSamples = workBuffer(device, 60 * n);
    pd.psfState = workBuffer(device, 68 * n);
    pd.denoiserState = workBuffer(device, 68 * n);
    pd.numShadowRays = workBuffer(device, 4 * n);
    pd.counters = workBuffer(device, 20);
    pd.activePixels = workBuffer(device, pixels * 4);
    pd.inactivePixels = workBuffer(device, pixels * 4);
  }
  // A failed upload in here also shows up in the next call, which tests both Halton buffers.
  buildSamplerTables();
  if (!validateDeviceResources()) return false;
  if (!createDescriptorHeaps()) return false;
  // Rounds a row of 4-byte pixels up to the 256-byte pitch that D3D12 demands for texture copies
  // into buffers. A width of 64 gives 256 bytes and a width of 65 gives 512.
  const uint64_t rowPitch = (uint64_t(w) * 4 + 255) / 256 * 256;
  pickReadback = readbackBuffer(*devices[0], rowPitch * h);
  ComRef<ID3D12RootSignature> shared;
  for (int d = 0; d < devices.count(); ++d) {
    // Neighbouring records may be nodes of one D3D device, and a root signature belongs to the D3D
    // device rather than to a node. It is therefore reused while the device stays the same and
    // rebuilt when it changes.
    if (!(d > 0 && devices[d - 1]->d3dDevice.get() == devices[d]->d3dDevice.get())) shared.reset();
    if (!shared) shared = createSceneLocalRootSignature(d, false);
    if (shared) movingInstancesBuffers.createCopyPass(d, shared.get());
  }
  return true;
}

// Stops at the first incomplete device, logs it and marks the scene broken, which turns later
// bindResources calls into no-ops. The colour lookup buffer is not tested, because an empty table
// rightly leaves it without one.
bool Scene::validateDeviceResources() {
  for (int d = 0; d < devices.count(); ++d) {
    const SceneDeviceRecord& pd = perDevice[d];
    bool ok = true;
    for (int s = 0; s < kOutputSets; ++s)
      for (int k = 0; k < kOutputKinds; ++k) ok &= bool(pd.frame[s][k]);
    for (const ComRef<ID3D12Resource>* r :
         {&pd.aaSum, &pd.aaSqrDiff, &pd.imageOptionsCB, &pd.optionsCB, &pd.perFrameCB, &pd.controlCB, &pd.collisionCB,
          &pd.gizmoGlobalsCB, &pd.debugCB, &pd.texDirtCB, &pd.lightGridP, &pd.lightGridC, &pd.hashMapP, &pd.hashMapC,
          &pd.hashMapCounter, &pd.closestHitResult, &pd.closestHitIds, &pd.colResult, &pd.pathState, &pd.pathStateExt,
          &pd.rayQueries, &pd.intersectionResults, &pd.brdfSamples, &pd.psfState, &pd.denoiserState,
          &pd.numShadowRays, &pd.counters, &pd.activePixels, &pd.inactivePixels})
      ok &= bool(*r);
    ok &= bool(pd.perlinNoise) && bool(pd.closestNeighbours) && bool(pd.haltonPrimes) && bool(pd.haltonPerm);
    if (!ok) {
      logMessage("ERROR: device %d lacks scene resources", d);
      brokenState = 1;
      return false;
    }
  }
  return true;
}

// Lays each heap out as the fixed table, the texture slots, the gizmo views and then the main
// structure's views. Without textures or gizmo meshes and with 7 geometries of 4 views, that is 63
// + 1 + 0 + 28 = 92 descriptors.
bool Scene::createDescriptorHeaps() {
  const int textures = resources->textureCount();
  // One slot more than there are textures, so the unbounded range has a slot even when there are
  // none.
  const int textureSlots = textures + 1;
  const int gizmoViews = gizmoTLAS->getDescriptorCount();
  const int64_t size = int64_t(kFixedTableSize) + textureSlots + gizmoViews + mainTLAS->getDescriptorCount();
  for (int d = 0; d < devices.count(); ++d) {
    Device& device = *devices[d];
    SceneDeviceRecord& pd = perDevice[d];
    D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, UINT(size),
                                    D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, device.nodeMask};
    ComRef<ID3D12DescriptorHeap> heap;
    // The sum is kept in 64 bits and tested first, so a size that would have been cut to 32 bits
    // never reaches the device.
    if (size > UINT32_MAX ||
        !checkD3D(device.d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(heap.put())),
                  "device->d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&pHeap))")) {
      // Later writes would go to a heap that does not exist.
      brokenState = 1;
      return false;
    }
    pd.heap = heap;
    pd.heap->SetName(L"Scene and Geometry Descriptor Heap");
    const uint32_t increment = device.d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    D3D12_CPU_DESCRIPTOR_HANDLE texturesStart = pd.heap->GetCPUDescriptorHandleForHeapStart();
    texturesStart.ptr += size_t(kFixedTableSize) * increment;
    uint32_t words = 0;
    pd.texInfo = resources->uploadTextureInfo(d, texturesStart, increment, &words);
    pd.texInfoWords = words;
    // No words means there was nothing to describe, which is fine; words without a buffer mean the
    // upload failed.
    if (words && !pd.texInfo) brokenState = 1;
    // Room for the four timestamps of the query heap below, at 8 bytes each.
    pd.timestampReadback = readbackBuffer(device, 32);
    D3D12_QUERY_HEAP_DESC timestamps{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 4, device.nodeMask};
    pd.queryHeap.reset();
    checkD3D(device.d3dDevice->CreateQueryHeap(&timestamps, IID_PPV_ARGS(pd.queryHeap.put())),
             "devices[devIdx]->d3dDevice->CreateQueryHeap(&timestampHeapDesc, IID_PPV_ARGS(&pd.queryHeap))");
  }
  submitAndWaitAll();
  // Fills offsets 0 to 62. It returns at once when the texture information failed above, hence the
  // test that follows.
  bindResources();
  if (brokenState) return false;
  for (int d = 0; d < devices.count(); ++d) {
    // The start offsets must repeat the order used for the heap size: gizmo views directly after
    // the texture slots, main views after those.
    gizmoTLAS->writeDescriptors(d, perDevice[d].heap.get(), kFixedTableSize + textureSlots);
    mainTLAS->writeDescriptors(d, perDevice[d].heap.get(), kFixedTableSize + textureSlots + gizmoViews);
  }
  return true;
}

// Fills offsets 0 to 11: ten writable views of the current output set, then the albedo and
// additional outputs of the previous set as readable ones. The cursor is a reference and leaves at
// offset 12, where bindResources continues.
void Scene::writeFrameResourceViews(int d, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment) {
  ID3D12Device* device = devices[d]->d3dDevice.get();
  SceneDeviceRecord& pd = perDevice[d];
  // The two sets alternate with the lowest bit of outputSet, so the one not being written holds
  // the previous frame's data.
  const int current = outputSet & 1, previous = current ^ 1;
  // An override replaces the colour output at offset 0 alone; the other outputs still come from
  // the current set.
  ID3D12Resource* colour = pd.outputOverride ? pd.outputOverride.get() : pd.frame[current][kOutputColour].get();
  createTexture2DUAV(device, cursor, increment, colour);
  for (int k : {kOutputOverlay, kOutputNormalDepthId, kOutputVelocity, kOutputAlbedo, kOutputAdditional,
                kOutputCheckerNormalDepthId, kOutputCheckerVelocity, kOutputCheckerColour, kOutputNoiseLevel})
    createTexture2DUAV(device, cursor, increment, pd.frame[current][k].get());
  createTexture2DSRV(device, cursor, increment, pd.frame[previous][kOutputAlbedo].get());
  createTexture2DSRV(device, cursor, increment, pd.frame[previous][kOutputAdditional].get());
}

// Writes the fixed table of each device's heap in place, one view after another through a moving
// cursor. The sequence must match kSceneTable slot for slot, since a skipped or extra write shifts
// the views behind it onto wrong registers. It can be called again whenever a resource, an element
// count or outputSet changes; the heap and the views from offset 63 on stay as they are.
void Scene::bindResources() {
  if (brokenState) return;
  const uint32_t pixels = renderWidth * renderHeight;
  for (int d = 0; d < devices.count(); ++d) {
    SceneDeviceRecord& pd = perDevice[d];
    if (!pd.heap) continue;
    ID3D12Device* device = devices[d]->d3dDevice.get();
    const uint32_t inc = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    const uint32_t n = devices[d]->rayDispatchWidth;
    D3D12_CPU_DESCRIPTOR_HANDLE c = pd.heap->GetCPUDescriptorHandleForHeapStart();
    writeFrameResourceViews(d, c, inc);
    accelerationView(device, c, inc, mainTLAS->deviceBuffers(d).tlas.gpuAddress());
    // Offset 13 is a structure view of address 0, which still takes its slot in the table.
    accelerationView(device, c, inc, 0);
    accelerationView(device, c, inc, gizmoTLAS->deviceBuffers(d).tlas.gpuAddress());
    createBufferUAV(device, c, inc, pd.aaSum.get(), pixels, 16);
    for (ID3D12Resource* cb : {pd.imageOptionsCB.get(), pd.optionsCB.get(), pd.perFrameCB.get(), pd.controlCB.get(),
                               pd.collisionCB.get(), pd.gizmoGlobalsCB.get(), pd.debugCB.get(), pd.texDirtCB.get()})
      cbv(device, c, inc, cb);
    createBufferUAV(device, c, inc, pd.closestHitResult.get(), 32, 48);
    createBufferUAV(device, c, inc, pd.closestHitIds.get(), pixels, 4);
    createBufferUAV(device, c, inc, pd.colResult.get(), 1184, 16);
    const SceneBufferView lights = resources->lights(d), tree = resources->lightTree(d);
    createBufferSRV(device, c, inc, lights.resource, lights.count, 204, 0);
    createBufferSRV(device, c, inc, tree.resource, tree.count, 24, 0);
    createBufferSRV(device, c, inc, mainTLAS->deviceBuffers(d).instanceDataGPU.get(),
                    uint32_t(mainTLAS->instanceDataRecordCount()), TLASWrapper::kInstanceDataStride, 0);
    movingInstancesBuffers.bindViews(d, pd.heap.get(), c);
    // Steps over offsets 30 and 31, the two slots given to the moving instances, so that the gizmo
    // instance data lands at 32.
    c.ptr += 2 * size_t(inc);
    createBufferSRV(device, c, inc, gizmoTLAS->deviceBuffers(d).instanceDataGPU.get(),
                    uint32_t(gizmoTLAS->instanceDataRecordCount()), TLASWrapper::kInstanceDataStride, 0);
    const SceneBufferView materials = resources->materials(d), brdfs = resources->brdfs(d),
                          nodes = resources->nodes(d), local = resources->localResults(d);
    createBufferSRV(device, c, inc, materials.resource, materials.count, 140, 0);
    createBufferSRV(device, c, inc, brdfs.resource, brdfs.count, 1016, 0);
    createBufferSRV(device, c, inc, nodes.resource, nodes.count, 4, 0);
    createBufferSRV(device, c, inc, pd.texInfo.get(), pd.texInfoWords, 4, 0);
    createBufferUAV(device, c, inc, pd.lightGridP.get(), 2048, 1024);
    createBufferUAV(device, c, inc, pd.lightGridC.get(), 2048, 1024);
    createBufferUAV(device, c, inc, pd.hashMapP.get(), 4 * pixels, 24);
    createBufferUAV(device, c, inc, pd.hashMapC.get(), 4 * pixels, 24);
    createBufferUAV(device, c, inc, pd.hashMapCounter.get(), 1, 4);
    uint32_t lutCount = 0;
    resources->lutEntries(&lutCount);
    // The count drops to 0 when there is no buffer, so the view never claims entries without
    // memory behind them.
    createBufferSRV(device, c, inc, pd.lutData.get(), pd.lutData ? lutCount : 0, 12, 0);
    createBufferSRV(device, c, inc, pd.perlinNoise.get(), uint32_t(noiseTables.packed.count()), 4, 0);
    // 7 x 7 x 7 = 343 cells with four integers each make 1372 elements.
    createBufferSRV(device, c, inc, pd.closestNeighbours.get(), 1372, 4, 0);
    createBufferSRV(device, c, inc, pd.haltonPrimes.get(), uint32_t(haltonPrimes.count()), 4, 0);
    createBufferSRV(device, c, inc, pd.haltonPerm.get(), uint32_t(haltonPermutations.count()), 4, 0);
    createTexture2DUAV(device, c, inc, pd.tmpSAT[0].get());
    createTexture2DUAV(device, c, inc, pd.tmpSAT[1].get());
    createBufferUAV(device, c, inc, pd.pathState.get(), n, 68);
    createBufferUAV(device, c, inc, pd.pathStateExt.get(), n, 40);
    createBufferUAV(device, c, inc, pd.rayQueries.get(), n, 32);
    createBufferUAV(device, c, inc, pd.intersectionResults.get(), n, 80);
    createBufferUAV(device, c, inc, pd.brdfSamples.get(), n, 60);
    createBufferUAV(device, c, inc, pd.psfState.get(), n, 68);
    createBufferUAV(device, c, inc, pd.denoiserState.get(), n, 68);
    createBufferUAV(device, c, inc, pd.numShadowRays.get(), n, 4);
    createBufferUAV(device, c, inc, pd.shadowRays.get(), pd.shadowRayCount, 64);
    createBufferUAV(device, c, inc, local.resource, local.count, 4);
    createBufferUAV(device, c, inc, pd.counters.get(), 1, 20);
    createTexture2DUAV(device, c, inc, pd.aaSqrDiff.get());
    createBufferUAV(device, c, inc, pd.activePixels.get(), pixels, 4);
    createBufferUAV(device, c, inc, pd.inactivePixels.get(), pixels, 4);
  }
}

}  // namespace zedx

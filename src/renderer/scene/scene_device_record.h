#pragma once
// What the scene keeps per device for the shaders: the frame resources of both output
// sets, the constant buffers, work and query buffers, static tables, the "Scene and
// Geometry Descriptor Heap", the dispatch description and the timestamp queries; and the
// seam through which buffers of other subsystems (textures, materials, shading graphs,
// lights, colour tables) reach the scene's table.

#include <swd/d3d12.h>

#include <cstdint>

#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/gpu_allocation.h"

namespace zedx {

inline constexpr int kOutputKinds = 10;
inline constexpr int kOutputSets = 2;

// Output kinds, in the order used everywhere.
enum OutputKind : int {
  kOutputNormalDepthId = 0,
  kOutputVelocity = 1,
  kOutputAlbedo = 2,
  kOutputColour = 3,
  kOutputAdditional = 4,
  kOutputOverlay = 5,
  kOutputCheckerNormalDepthId = 6,
  kOutputCheckerVelocity = 7,
  kOutputCheckerColour = 8,
  kOutputNoiseLevel = 9,
};

using OutputSet = ComRef<ID3D12Resource>[kOutputKinds];

struct SceneDeviceRecord {
  ComRef<ID3D12Resource> frame[kOutputSets][kOutputKinds];
  ComRef<ID3D12Resource> outputOverride;
  ComRef<ID3D12Resource> aaSum;
  ComRef<ID3D12Resource> aaSqrDiff;
  ComRef<ID3D12Resource> imageOptionsCB;
  ComRef<ID3D12Resource> optionsCB;
  ComRef<ID3D12Resource> perFrameCB;
  ComRef<ID3D12Resource> controlCB;
  ComRef<ID3D12Resource> collisionCB;
  ComRef<ID3D12Resource> gizmoGlobalsCB;
  ComRef<ID3D12Resource> debugCB;
  ComRef<ID3D12Resource> texDirtCB;
  ComRef<ID3D12Resource> texInfo;
  ComRef<ID3D12Resource> lightGridP;
  ComRef<ID3D12Resource> lightGridC;
  GpuAllocationHandle lutData;
  GpuAllocationHandle perlinNoise;
  GpuAllocationHandle closestNeighbours;
  ComRef<ID3D12Resource> hashMapCounter;
  ComRef<ID3D12Resource> hashMapP;
  ComRef<ID3D12Resource> hashMapC;
  ComRef<ID3D12Resource> tmpSAT[2];
  ComRef<ID3D12Resource> activePixels;
  ComRef<ID3D12Resource> inactivePixels;
  ComRef<ID3D12Resource> further;
  ComRef<ID3D12Resource> pathState;
  ComRef<ID3D12Resource> pathStateExt;
  ComRef<ID3D12Resource> intersectionResults;
  ComRef<ID3D12Resource> brdfSamples;
  ComRef<ID3D12Resource> psfState;
  ComRef<ID3D12Resource> denoiserState;
  ComRef<ID3D12Resource> rayQueries;
  ComRef<ID3D12Resource> numShadowRays;
  ComRef<ID3D12Resource> shadowRays;
  ComRef<ID3D12Resource> counters;
  uint32_t shadowRayCount = 0;
  uint32_t maxShadowRaysPerWarp = 0;
  GpuAllocationHandle haltonPrimes;
  GpuAllocationHandle haltonPerm;
  ComRef<ID3D12Resource> colResult, colResultReadback;
  ComRef<ID3D12Resource> closestHitResult, closestHitResultReadback;
  ComRef<ID3D12Resource> closestHitIds, closestHitIdsReadback;
  ComRef<ID3D12DescriptorHeap> heap;
  D3D12_DISPATCH_RAYS_DESC dispatch{};
  ComRef<ID3D12Resource> timestampReadback;
  ComRef<ID3D12QueryHeap> queryHeap;
  uint64_t timestampFreq = 0;
  int32_t loadedMeshCount = 0;
  uint32_t texInfoWords = 0;
  // A missing state object, heap or shader table was logged for this device.
  bool skipLogged = false;
};

// A structured buffer of another subsystem, as the scene table views it.
struct SceneBufferView {
  ID3D12Resource* resource = nullptr;
  uint32_t count = 0;
};

// Buffers the scene's table views but other subsystems own. The defaults are the empty
// scene: no textures (one slot), null views.
class SceneResourceSource {
 public:
  virtual ~SceneResourceSource() = default;
  virtual int textureCount() { return 0; }
  // Writes one view per texture from `first`; answers the texture-info buffer and its
  // word count.
  virtual ComRef<ID3D12Resource> uploadTextureInfo(int d, D3D12_CPU_DESCRIPTOR_HANDLE first, uint32_t increment,
                                                   uint32_t* words) {
    *words = 0;
    return {};
  }
  virtual SceneBufferView lights(int d) { return {}; }
  virtual SceneBufferView lightTree(int d) { return {}; }
  virtual SceneBufferView materials(int d) { return {}; }
  virtual SceneBufferView brdfs(int d) { return {}; }
  virtual SceneBufferView nodes(int d) { return {}; }
  virtual SceneBufferView localResults(int d) { return {}; }
  virtual int32_t localResultsSizePerWarp(int d) { return 0; }
  // Colour-table entries, 12 bytes each.
  virtual const void* lutEntries(uint32_t* count) {
    *count = 0;
    return nullptr;
  }
};

}  // namespace zedx

namespace zedx {

class Device;

// The ten outputs of one set on a device, in the formats of the output kinds, named
// after their kind and set ("Rendered RGB [0]"); false when one could not be created.
bool createOutputSet(Device& device, uint32_t width, uint32_t height, int set, OutputSet& out);

}  // namespace zedx

namespace zedx {

class CommandWrapper;
class RootSignatureDescWrapper;

// A device-local buffer filled from the bytes through an upload copy on the wrapper
// (executed); null for a size of 0 or when the device-local buffer could not be had.
GpuAllocationHandle createInitializedBuffer(Device& device, CommandWrapper& commands, const char* name,
                                            const void* bytes, uint64_t size);
void uploadIntTable(Device& device, CommandWrapper& commands, GpuAllocationHandle& out, const void* words,
                    int count, const char* name);
// Appends the scene table (space 0) and the four static samplers; answers the fixed
// table size.
int buildSceneRootParameters(RootSignatureDescWrapper& wrapper);

}  // namespace zedx

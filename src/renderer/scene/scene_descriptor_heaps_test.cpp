/*
 * Checks the scene's descriptor heap by reading it back as the software device's own descriptor
 * records. A rig builds a small scene, after which the tests compare kinds, addresses, strides and
 * counts at fixed offsets, and a compute kernel confirms that the root signature resolves
 * registers to the same offsets. Other tests rebind after a change, compare the static lookup
 * tables with independent calculations, and make heap creation fail. The fixture's tests also
 * require that the device has reported no messages by the end.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <gtest/gtest.h>

#include <swd/descriptor.h>
#include <swd/shader.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/compute_pipeline.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/faulty_device.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/scene_tables_static.h"
#include "renderer/scene/testing/device_messages.h"
#include "renderer/scene/testing/dispatch_rig.h"
#include "renderer/scene/testing/readback.h"

namespace zedx {
namespace {

using swd::DescriptorKind;
using swd::RegisterClass;

// A CPU handle of the software device is the host address of a descriptor record, so the offset
// counts descriptors, not bytes.
const swd::Descriptor* descriptorAt(ID3D12DescriptorHeap* heap, int offset) {
  return reinterpret_cast<const swd::Descriptor*>(heap->GetCPUDescriptorHandleForHeapStart().ptr) + offset;
}

class SceneHeaps : public ::testing::Test {
 protected:
  // Returns a rig that is set up but not built, so a test can still change the scene before
  // calling build().
  std::unique_ptr<testing::DispatchRig> rig(uint32_t w, uint32_t h, bool toolMeshes = true) {
    testing::DispatchRigOptions options;
    options.width = w;
    options.height = h;
    options.toolMeshes = toolMeshes;
    return std::make_unique<testing::DispatchRig>(devices.devices(), options);
  }
  // Runs after the test body, when the rig local to it is already gone, so messages raised while
  // the scene is torn down count as well.
  void TearDown() override { EXPECT_EQ(testing::DeviceMessages::checks(), std::vector<std::string>{}); }

  // Declared before the devices, so it is constructed first and outlives them.
  testing::DeviceMessages messages;
  SoftwareDevices devices;
};

// Without textures the heap still has one texture slot; geometry views follow it.
TEST_F(SceneHeaps, TheHeapHoldsTheTableOneTextureSlotAndFourViewsPerGeometry) {
  auto r = rig(16, 8);
  ASSERT_TRUE(r->build());
  Scene& scene = *r->scene;
  EXPECT_EQ(scene.fixedTableSize, 63);
  EXPECT_EQ(scene.descriptorsPerGeometry, 4u);
  for (int d = 0; d < devices.count(); ++d) {
    ID3D12DescriptorHeap* heap = scene.perDevice[d].heap.get();
    ASSERT_NE(heap, nullptr);
    // Seven geometries with the tool meshes present, and no gizmo views: 63 + 1 + 28 = 92.
    EXPECT_EQ(heap->GetDesc().NumDescriptors, 63u + 1u + 4u * 7u);
    EXPECT_EQ(heap->GetDesc().Flags, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
    // The main structure's first mesh starts after the texture slot.
    size_t first = SIZE_MAX;
    // Takes the lowest handle among the meshes, so the check does not depend on the order in which
    // the structure placed them.
    for (BLASWrapper* mesh : r->meshes)
      first = std::min(first, scene.mainTLAS->findMeshRecord(mesh)->descriptorHandles[d].cpu.ptr);
    // 64 slots of 160 bytes, the size of one descriptor on this device: 63 for the table and one
    // for the textures.
    EXPECT_EQ(first, heap->GetCPUDescriptorHandleForHeapStart().ptr + 64 * 160);
    EXPECT_EQ(descriptorAt(heap, 64)->kind, DescriptorKind::Cbv) << "g_constdata of the first geometry";
  }
}

// The 63 table entries of every device, read back as descriptors.
TEST_F(SceneHeaps, TheTableViewsTheScenesResourcesAtTheirOffsets) {
  auto r = rig(16, 8);
  ASSERT_TRUE(r->build());
  Scene& scene = *r->scene;
  const uint32_t pixels = 16 * 8;
  for (int d = 0; d < devices.count(); ++d) {
    const SceneDeviceRecord& pd = scene.perDevice[d];
    ID3D12DescriptorHeap* heap = pd.heap.get();
    const uint32_t n = devices[d].rayDispatchWidth;
    // GPU addresses of the software device are host pointers too, so they compare directly with
    // the data pointer in a descriptor.
    auto data = [](ID3D12Resource* resource) {
      return resource ? reinterpret_cast<uint8_t*>(resource->GetGPUVirtualAddress()) : nullptr;
    };
    struct Expected {
      int offset;
      DescriptorKind kind;
      ID3D12Resource* resource;  // null: a view of nothing
      uint32_t stride;
      uint64_t count;
    };
    // Strides and counts are written as literals rather than taken from the scene, so a changed
    // record size in bindResources shows up here. Rows with a null resource stand for inputs this
    // rig does not supply.
    const Expected table[] = {
        {0, DescriptorKind::Uav, nullptr, 0, 0},
        {15, DescriptorKind::Uav, pd.aaSum.get(), 16, pixels},
        {16, DescriptorKind::Cbv, pd.imageOptionsCB.get(), 0, 0},
        {18, DescriptorKind::Cbv, pd.perFrameCB.get(), 0, 0},
        {19, DescriptorKind::Cbv, pd.controlCB.get(), 0, 0},
        {23, DescriptorKind::Cbv, pd.texDirtCB.get(), 0, 0},
        {24, DescriptorKind::Uav, pd.closestHitResult.get(), 48, 32},
        {25, DescriptorKind::Uav, pd.closestHitIds.get(), 4, pixels},
        {26, DescriptorKind::Uav, pd.colResult.get(), 16, 1184},
        {27, DescriptorKind::Srv, nullptr, 0, 0},
        {29, DescriptorKind::Srv, scene.mainTLAS->deviceBuffers(d).instanceDataGPU.get(), 140, 7},
        {33, DescriptorKind::Srv, nullptr, 0, 0},
        {37, DescriptorKind::Uav, pd.lightGridP.get(), 1024, 2048},
        {38, DescriptorKind::Uav, pd.lightGridC.get(), 1024, 2048},
        {39, DescriptorKind::Uav, pd.hashMapP.get(), 24, 4 * pixels},
        {41, DescriptorKind::Uav, pd.hashMapCounter.get(), 4, 1},
        {42, DescriptorKind::Srv, nullptr, 0, 0},
        {43, DescriptorKind::Srv, pd.perlinNoise.get(), 4, 1024},
        {44, DescriptorKind::Srv, pd.closestNeighbours.get(), 4, 1372},
        {45, DescriptorKind::Srv, pd.haltonPrimes.get(), 4, 500},
        {46, DescriptorKind::Srv, pd.haltonPerm.get(), 4, uint64_t(scene.haltonPermutations.count())},
        {49, DescriptorKind::Uav, pd.pathState.get(), 68, n},
        {50, DescriptorKind::Uav, pd.pathStateExt.get(), 40, n},
        {51, DescriptorKind::Uav, pd.rayQueries.get(), 32, n},
        {52, DescriptorKind::Uav, pd.intersectionResults.get(), 80, n},
        {53, DescriptorKind::Uav, pd.brdfSamples.get(), 60, n},
        {56, DescriptorKind::Uav, pd.numShadowRays.get(), 4, n},
        {59, DescriptorKind::Uav, pd.counters.get(), 20, 1},
        {61, DescriptorKind::Uav, pd.activePixels.get(), 4, pixels},
        {62, DescriptorKind::Uav, pd.inactivePixels.get(), 4, pixels},
    };
    for (const Expected& e : table) {
      const swd::Descriptor* v = descriptorAt(heap, e.offset);
      EXPECT_EQ(v->kind, e.kind) << e.offset;
      // Only the kind is compared for offset 0, because its null resource is a placeholder; its
      // format is checked with the other outputs below.
      if (e.offset == 0) continue;
      EXPECT_EQ(v->data, data(e.resource)) << e.offset;
      // Constant buffer rows carry 0 for stride and count, and null views have no elements to
      // compare, so both are left out.
      if (e.kind != DescriptorKind::Cbv && e.resource) {
        EXPECT_EQ(v->stride, e.stride) << e.offset;
        EXPECT_EQ(v->count, e.count) << e.offset;
      }
    }
    // Outputs: the current set's colour, overlay..., the previous set's albedo and additional.
    const int kinds[10] = {3, 5, 0, 1, 2, 4, 6, 7, 8, 9};
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(descriptorAt(heap, i)->dimension, swd::ViewDimension::Texture2D) << i;
      EXPECT_EQ(descriptorAt(heap, i)->format, pd.frame[0][kinds[i]]->GetDesc().Format) << i;
    }
    EXPECT_EQ(descriptorAt(heap, 10)->kind, DescriptorKind::Srv);
    EXPECT_EQ(descriptorAt(heap, 11)->kind, DescriptorKind::Srv);
    // Structures: the main one at its address, the empty one at 0.
    EXPECT_EQ(descriptorAt(heap, 12)->dimension, swd::ViewDimension::AccelerationStructure);
    EXPECT_EQ(descriptorAt(heap, 12)->data, data(scene.mainTLAS->deviceBuffers(d).tlas.get()));
    EXPECT_NE(descriptorAt(heap, 12)->data, nullptr);
    EXPECT_EQ(descriptorAt(heap, 13)->dimension, swd::ViewDimension::AccelerationStructure);
    EXPECT_EQ(descriptorAt(heap, 13)->data, nullptr);
    EXPECT_EQ(descriptorAt(heap, 14)->data, nullptr) << "no gizmo meshes";
    // Device 0 binds the caller's outputs; the others their own of the same formats.
    for (int k = 0; k < kOutputKinds; ++k) {
      if (d == 0) {
        EXPECT_EQ(pd.frame[0][k].get(), r->outputs[0][k].get());
      } else {
        EXPECT_NE(pd.frame[0][k].get(), r->outputs[0][k].get());
        EXPECT_EQ(pd.frame[0][k]->GetDesc().Format, r->outputs[0][k]->GetDesc().Format) << k;
      }
    }
  }
}

// A kernel under the global "Scene LRS" looks every register of the table up and writes
// where it found it, relative to s_output at offset 0.
struct LookUp {
  RegisterClass cls;
  uint32_t reg;
};
constexpr RegisterClass U = RegisterClass::Uav, T = RegisterClass::Srv, B = RegisterClass::Cbv;
// Written out a second time instead of sharing the scene's list, so that a reordering there fails
// the test. The index is the expected offset, and the last entry, t67, is the first texture slot
// at 63.
constexpr LookUp kRegisters[64] = {
    {U, 2},  {U, 41}, {U, 25}, {U, 26}, {U, 27}, {U, 28}, {U, 29}, {U, 30}, {U, 31}, {U, 32}, {T, 51},
    {T, 52}, {T, 0},  {T, 1},  {T, 43}, {U, 3},  {B, 4},  {B, 5},  {B, 6},  {B, 7},  {B, 47}, {B, 45},
    {B, 8},  {B, 14}, {U, 15}, {U, 46}, {U, 48}, {T, 16}, {T, 17}, {T, 18}, {U, 19}, {T, 20}, {T, 44},
    {T, 21}, {T, 22}, {T, 23}, {T, 24}, {U, 33}, {U, 34}, {U, 35}, {U, 36}, {U, 37}, {T, 38}, {T, 39},
    {T, 40}, {T, 12}, {T, 13}, {U, 49}, {U, 50}, {U, 53}, {U, 54}, {U, 55}, {U, 56}, {U, 57}, {U, 58},
    {U, 59}, {U, 60}, {U, 61}, {U, 62}, {U, 63}, {U, 64}, {U, 65}, {U, 66}, {T, 67}};

// Resolves each register through the bound root signature and stores its distance from u2, which
// sits at offset 0. A correct layout thus stores i at index i, and a register that is not found
// stores -1. Index 64 holds the result of the sampler check.
void findRegisters(swd::ComputeContext& c) {
  const swd::Descriptor* base = c.find(RegisterClass::Uav, 2, 0);
  // u65 is offset 61, the activePixels buffer, which the test reads back. At 16 by 8 pixels it
  // holds 128 integers, enough for the 65 written.
  auto out = c.uav<swd::RWStructuredBuffer<int32_t>>(65);
  for (uint32_t i = 0; i < 64; ++i) {
    const swd::Descriptor* d = c.find(kRegisters[i].cls, kRegisters[i].reg, 0);
    out.store(i, d && base ? int32_t(d - base) : -1);
  }
  // s1 is the one sampler whose u and v modes differ, so it would reveal swapped axes or a wrong
  // register order.
  const swd::Descriptor* sampler = c.find(RegisterClass::Sampler, 1, 0);
  out.store(64, sampler && sampler->sampler.AddressU == D3D12_TEXTURE_ADDRESS_MODE_CLAMP &&
                        sampler->sampler.AddressV == D3D12_TEXTURE_ADDRESS_MODE_WRAP
                    ? 1
                    : 0);
}
const swd::ShaderEntry kFindEntries[] = {swd::computeEntry("findRegisters", findRegisters, 1)};
const swd::ShaderLibrary kFindRegisters = swd::makeLibrary(kFindEntries);

TEST_F(SceneHeaps, AKernelUnderTheGlobalSceneSignatureFindsEveryRegisterAtItsOffset) {
  auto r = rig(16, 8, false);
  ASSERT_TRUE(r->build());
  Scene& scene = *r->scene;
  for (int d = 0; d < devices.count(); ++d) {
    // The global form is needed because a compute pipeline cannot use a local root signature.
    ComRef<ID3D12RootSignature> global = scene.createSceneLocalRootSignature(d, false);
    ASSERT_TRUE(global);
    ComputePipeline kernel;
    ASSERT_TRUE(kernel.create(devices[d].cmdWrapper, global.get(), kFindRegisters, 1, 1));
    kernel.dispatch(scene.perDevice[d].heap.get());
    // 64 offsets and the sampler flag, at 4 bytes each.
    const std::vector<uint8_t> bytes = testing::readBack(devices[d], scene.perDevice[d].activePixels.get(), 0, 65 * 4,
                                                         D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    ASSERT_EQ(bytes.size(), 65u * 4);
    int32_t found[65];
    std::memcpy(found, bytes.data(), sizeof found);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(found[i], i) << "register " << kRegisters[i].reg;
    EXPECT_EQ(found[64], 1) << "s1 clamps u and wraps v";
  }
}

// Material and BRDF buffers of another subsystem, whose counts change.
class Materials : public SceneResourceSource {
 public:
  // Both views share one buffer per device. The counts are separate members, so a test can change
  // what the views should report without creating new memory.
  SceneBufferView materials(int d) override { return {buffers[size_t(d)].get(), materialCount}; }
  SceneBufferView brdfs(int d) override { return {buffers[size_t(d)].get(), brdfCount}; }
  std::vector<ComRef<ID3D12Resource>> buffers;
  uint32_t materialCount = 3, brdfCount = 1;
};

TEST_F(SceneHeaps, ARebindAfterAMaterialChangeRewritesOffsets33And34InPlace) {
  auto r = rig(8, 8, false);
  Materials materials;
  for (int d = 0; d < devices.count(); ++d) {
    const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, devices[d].nodeMask, devices[d].nodeMask};
    // 8 x 1016 = 8128 bytes cover the largest views requested below, 5 x 1016 = 5080 for the BRDFs
    // and 7 x 140 = 980 for the materials.
    materials.buffers.push_back(
        createBuffer(devices[d], 8 * 1016, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, heap));
  }
  // Set before build(), because the heap and its first views are made from this source.
  r->scene->resources = &materials;
  ASSERT_TRUE(r->build());
  ID3D12DescriptorHeap* heap = r->scene->perDevice[0].heap.get();
  EXPECT_EQ(descriptorAt(heap, 33)->count, 3u);
  EXPECT_EQ(descriptorAt(heap, 33)->stride, 140u);
  EXPECT_EQ(descriptorAt(heap, 34)->count, 1u);
  EXPECT_EQ(descriptorAt(heap, 34)->stride, 1016u);
  materials.materialCount = 7;
  materials.brdfCount = 5;
  // The buffers stay the same and only the counts differ, so the new values can come only from
  // rewriting the views.
  r->scene->bindResources();
  EXPECT_EQ(r->scene->perDevice[0].heap.get(), heap) << "the heap stays";
  EXPECT_EQ(descriptorAt(heap, 33)->count, 7u);
  EXPECT_EQ(descriptorAt(heap, 34)->count, 5u);
  EXPECT_EQ(descriptorAt(heap, 33)->data, reinterpret_cast<uint8_t*>(materials.buffers[0]->GetGPUVirtualAddress()));
  // `materials` is declared after the rig and would be destroyed first. Detaching it and
  // destroying the rig here keeps the scene from holding a pointer to a dead object.
  r->scene->resources = nullptr;
  r.reset();
}

TEST_F(SceneHeaps, TheOutputSetSwapsTheCurrentAndPreviousViews) {
  auto r = rig(8, 8, false);
  ASSERT_TRUE(r->build());
  Scene& scene = *r->scene;
  ID3D12DescriptorHeap* heap = scene.perDevice[0].heap.get();
  // Offset 10 is the previous set's albedo and offset 4 the current one's. After outputSet changes
  // to 1, the two addresses must have traded places.
  const uint8_t* previousAlbedo = descriptorAt(heap, 10)->data;
  const uint8_t* currentAlbedo = descriptorAt(heap, 4)->data;
  EXPECT_NE(previousAlbedo, currentAlbedo);
  scene.outputSet = 1;
  scene.bindResources();
  EXPECT_EQ(descriptorAt(heap, 4)->data, previousAlbedo);
  EXPECT_EQ(descriptorAt(heap, 10)->data, currentAlbedo);
  // The override takes offset 0 while it is set.
  scene.perDevice[0].outputOverride = scene.perDevice[0].frame[0][kOutputNoiseLevel];
  scene.bindResources();
  // The noise level is the output with a single-float format, so this format at offset 0 can only
  // come from the override.
  EXPECT_EQ(descriptorAt(heap, 0)->format, DXGI_FORMAT_R32_FLOAT);
  scene.perDevice[0].outputOverride.reset();
  scene.bindResources();
  EXPECT_EQ(descriptorAt(heap, 0)->format, DXGI_FORMAT_R16G16B16A16_FLOAT);
}

TEST_F(SceneHeaps, OneByOneGivesFourLightCacheEntriesAndA256BytePickBuffer) {
  auto r = rig(1, 1, false);
  ASSERT_TRUE(r->build());
  const SceneDeviceRecord& pd = r->scene->perDevice[0];
  // 1 pixel x 4 entries x 24 bytes.
  EXPECT_EQ(pd.hashMapP->GetDesc().Width, 96u);
  EXPECT_EQ(descriptorAt(pd.heap.get(), 39)->count, 4u);
  EXPECT_EQ(descriptorAt(pd.heap.get(), 40)->count, 4u);
  // One pixel needs 4 bytes, which the row pitch rounds up to 256.
  EXPECT_EQ(r->scene->pickReadback->GetDesc().Width, 256u);
}

TEST(SceneTables, TheClosestNeighboursTableIsEveryCellSortedByDistance) {
  ZE::Table<int32_t, 0> table;
  buildClosestNeighboursTable(table);
  ASSERT_EQ(table.count(), 1372);
  // By brute force: every offset once, the squared gap between the cells, the order.
  std::vector<std::array<int, 4>> seen;
  // Each row is dx, dy, dz and the squared gap, so 343 rows use the 1372 integers.
  for (int i = 0; i < 343; ++i) seen.push_back({table[4 * i], table[4 * i + 1], table[4 * i + 2], table[4 * i + 3]});
  for (int dx = -3; dx <= 3; ++dx)
    for (int dy = -3; dy <= 3; ++dy)
      for (int dz = -3; dz <= 3; ++dz) {
        // Sums the squared gaps along the three axes. Offset (3, -3, 1) has gaps 2, 2 and 0, which
        // gives 8.
        float gap = 0;
        for (int v : {dx, dy, dz}) {
          // The nearest points of the unit cells [0,1] and [v, v+1] along one axis.
          const float g = v > 0 ? float(v) - 1.0f : v < 0 ? float(-v) - 1.0f : 0.0f;
          gap += g * g;
        }
        const std::array<int, 4> cell{dx, dy, dz, int(gap)};
        // Exactly one match rules out missing cells, duplicates and wrong gaps at once.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), cell), 1) << dx << " " << dy << " " << dz;
      }
  for (size_t i = 1; i < seen.size(); ++i) {
    const auto& a = seen[i - 1];
    const auto& b = seen[i];
    const int ra = a[0] * a[0] + a[1] * a[1] + a[2] * a[2], rb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    // The sort key is the squared gap, then the squared length of the offset, then dx, dy and dz.
    // Touching neighbours all have gap 0, so the length ranks them: (-1, 0, 0) comes right after
    // the cell itself, ahead of the diagonal ones.
    const std::array<int, 5> keyA{a[3], ra, a[0], a[1], a[2]}, keyB{b[3], rb, b[0], b[1], b[2]};
    EXPECT_LT(keyA, keyB) << i;
  }
  EXPECT_EQ(seen[0], (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(seen[1], (std::array<int, 4>{-1, 0, 0, 0}));
  // The last eight rows are the corners with each coordinate at 3 or -3: absolute values add up to
  // 9, and the gap is 2 on each axis, so 3 x 4 = 12.
  for (size_t i = 335; i < 343; ++i) {
    EXPECT_EQ(std::abs(seen[i][0]) + std::abs(seen[i][1]) + std::abs(seen[i][2]), 9);
    EXPECT_EQ(seen[i][3], 12);
  }
}

TEST(SceneTables, TheHaltonPrimesAreTheFirstFiveHundred) {
  // The sieve has to reach at least the 500th prime, 3571, for the table to be filled.
  EXPECT_EQ(haltonSieveLimit(500), 4120);
  ZE::Table<int32_t, 0> primes;
  buildHaltonPrimes(500, primes);
  ASSERT_EQ(primes.count(), 500);
  int count = 0;
  for (int v = 2; count < 500; ++v) {
    bool prime = true;
    // Trial division up to the square root, independent of the sieve under test.
    for (int k = 2; k * k <= v && prime; ++k) prime = v % k != 0;
    if (prime) {
      EXPECT_EQ(primes[count++], v);
    }
  }
  EXPECT_EQ(primes[499], 3571);
}

TEST_F(SceneHeaps, EveryDeviceHoldsTheStaticTablesAsBuilt) {
  auto r = rig(4, 4, false);
  ASSERT_TRUE(r->build());
  Scene& scene = *r->scene;
  ZE::Table<int32_t, 0> neighbours;
  buildClosestNeighboursTable(neighbours);
  // Makes sure the comparison below covers a real table and does not pass on an empty one.
  ASSERT_GT(scene.haltonPermutations.count(), 500);
  for (int d = 0; d < devices.count(); ++d) {
    const SceneDeviceRecord& pd = scene.perDevice[d];
    auto contents = [&](ID3D12Resource* r, size_t bytes) {
      // GENERIC_READ is the state in which createInitializedBuffer leaves these buffers.
      return testing::readBack(devices[d], r, 0, bytes, D3D12_RESOURCE_STATE_GENERIC_READ);
    };
    const auto n = contents(pd.closestNeighbours.get(), 1372 * 4);
    EXPECT_EQ(std::memcmp(n.data(), neighbours.items(), n.size()), 0);
    const auto p = contents(pd.haltonPrimes.get(), 500 * 4);
    EXPECT_EQ(std::memcmp(p.data(), scene.haltonPrimes.items(), p.size()), 0);
    const size_t permBytes = size_t(scene.haltonPermutations.count()) * 4;
    const auto q = contents(pd.haltonPerm.get(), permBytes);
    EXPECT_EQ(std::memcmp(q.data(), scene.haltonPermutations.items(), permBytes), 0);
    const auto noise = contents(pd.perlinNoise.get(), 1024 * 4);
    EXPECT_EQ(std::memcmp(noise.data(), scene.noiseTables.packed.items(), noise.size()), 0);
    EXPECT_FALSE(pd.lutData) << "no colour table, no buffer";
  }
}

// A heap that cannot be created leaves the scene broken instead of views written nowhere.
TEST(SceneHeapFailures, AFailedHeapBreaksTheSceneAndWritesNothing) {
  ComRef<ID3D12Device5> real;
  ASSERT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(real.put())));
  // Wraps the real device so that a chosen call can be made to fail on demand.
  auto faulty = ComRef<testing::FaultyDevice>::adopt(new testing::FaultyDevice(real.get()));
  ZE::Table<Device*> devices;
  devices.append(createDeviceRecord(faulty.get(), 0, 0, nullptr));
  {
    testing::DispatchRigOptions options;
    options.width = 8;
    options.height = 8;
    testing::DispatchRig r(devices, options);
    // The rig is built in separate steps, and the outputs are created before the fault is set, so
    // that the failure hits the descriptor heap and not an earlier resource.
    ASSERT_TRUE(r.buildMeshes());
    ASSERT_TRUE(r.buildPipelines());
    for (int s = 0; s < kOutputSets; ++s) ASSERT_TRUE(createOutputSet(*devices[0], 8, 8, s, r.outputs[s]));
    testing::CapturedLog log;
    faulty->fail("CreateDescriptorHeap", E_OUTOFMEMORY);
    EXPECT_FALSE(r.scene->createConstantBuffers(r.outputs));
    faulty->heal("CreateDescriptorHeap");
    EXPECT_EQ(r.scene->brokenState, 1);
    EXPECT_FALSE(r.scene->perDevice[0].heap);
    // One report and no more: the method returns right after the failed heap, so no later step
    // adds messages of its own.
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_NE(log.reports()[0].find("device->d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&pHeap))"),
              std::string::npos);
    // A broken scene binds, rebuilds and dispatches nothing.
    r.scene->bindResources();
    r.scene->rebuildShaderTables();
    EXPECT_FALSE(r.scene->shaderTable.devices[0].buffer);
  }
  // The inner scope has already destroyed the rig and its scene, which use this record.
  delete devices[0];
}

}  // namespace
}  // namespace zedx

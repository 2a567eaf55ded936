/*
 * Reads the finished shader tables back byte by byte and compares them with the expected layout.
 * Most tests build a rendering rig, and two of them then replace the pipeline's identifiers with
 * recognisable fakes and build the table again. Others check that buffers are reused or replaced
 * as the size demands, and that a buffer which can't be created or mapped is reported, skipped
 * and, for creation, made up for at the next build.
 */
#include "renderer/scene/shader_binding_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/faulty_device.h"
#include "renderer/scene/testing/dispatch_rig.h"
#include "renderer/scene/testing/tool_meshes.h"

namespace zedx {
namespace {

// 44 made-up identifiers, each 32 bytes of its own slot number.
struct FakeIdentifiers {
  uint8_t bytes[44][32];
  // These point into the object's own bytes, so it must stay in place and alive while a table uses
  // them.
  void* ids[44];
  FakeIdentifiers() {
    for (int i = 0; i < 44; ++i) {
      // The fill values run from 0x40 to 0x6B, so each slot can be told from the others and from
      // zeroed memory.
      std::memset(bytes[i], 0x40 + i, 32);
      ids[i] = bytes[i];
    }
  }
};

// Copies the whole buffer out through a mapping of its own, which works because the tables live in
// an upload heap. The copy stays valid after the unmap.
std::vector<uint8_t> mappedBytes(ID3D12Resource* buffer) {
  void* p = nullptr;
  EXPECT_EQ(S_OK, buffer->Map(0, nullptr, &p));
  std::vector<uint8_t> bytes(size_t(buffer->GetDesc().Width));
  std::memcpy(bytes.data(), p, bytes.size());
  buffer->Unmap(0, nullptr);
  return bytes;
}

uint64_t word64(const std::vector<uint8_t>& bytes, uint64_t at) {
  uint64_t v;
  std::memcpy(&v, &bytes[size_t(at)], 8);
  return v;
}

bool identifierAt(const std::vector<uint8_t>& bytes, uint64_t at, const void* id) {
  return std::memcmp(&bytes[size_t(at)], id, 32) == 0;
}

class ShaderTableTest : public ::testing::Test {
 protected:
  // Builds a small 16 by 8 rig on the fixture's devices; boxes lists the meshes to be handled as
  // boxes.
  std::unique_ptr<testing::DispatchRig> rig(bool toolMeshes, std::vector<int> boxes = {}) {
    testing::DispatchRigOptions options;
    options.width = 16;
    options.height = 8;
    options.toolMeshes = toolMeshes;
    options.boxMeshes = std::move(boxes);
    return std::make_unique<testing::DispatchRig>(devices.devices(), options);
  }
  // Keeps the order the build expects, gizmo structure first.
  ZE::Table<TLASWrapper*> managers(Scene& scene) {
    ZE::Table<TLASWrapper*> list;
    list.append(scene.gizmoTLAS);
    list.append(scene.mainTLAS);
    return list;
  }

  // A fixture member, so the devices outlive the rigs that the test bodies hold as locals.
  SoftwareDevices devices;
};

// The fixed sections alone fix these numbers: 11 * 64 = 704, plus 3 * 64 is 896, plus 10 * 64 is
// 1536, and the four closing bytes give 1540.
TEST_F(ShaderTableTest, WithoutMeshesTheTableEndsFourBytesAfterTheMissRecords) {
  auto r = rig(false);
  ASSERT_TRUE(r->build());
  FakeIdentifiers fake;
  ShaderBindingTable& table = r->scene->shaderTable;
  // Replaces the identifiers set by the rig's own build, so the table has to be built once more
  // before it is read.
  for (SbtDeviceRecord& record : table.devices) record.setIdentifiers(fake.ids);
  ASSERT_TRUE(buildShaderBindingTable(table, managers(*r->scene), 4));
  EXPECT_EQ(table.hitRecordCount, 0u);
  EXPECT_EQ(table.callableOffset, 704u);
  EXPECT_EQ(table.missOffset, 896u);
  EXPECT_EQ(table.hitOffset, 1536u);
  EXPECT_EQ(table.bufferSize, 1540u);
  EXPECT_EQ(table.hitSize, 0u);
  for (int d = 0; d < devices.count(); ++d) {
    const SbtDeviceRecord& record = table.devices[d];
    EXPECT_EQ(record.mapped, nullptr) << "unmapped after the build";
    EXPECT_EQ(record.heapStart, r->scene->perDevice[d].heap->GetGPUDescriptorHandleForHeapStart().ptr);
    const std::vector<uint8_t> bytes = mappedBytes(record.buffer.get());
    ASSERT_EQ(bytes.size(), 1540u);
    for (int i = 0; i < 11; ++i) {
      EXPECT_TRUE(identifierAt(bytes, 64u * i, fake.ids[i])) << i;
      EXPECT_EQ(word64(bytes, 64u * i + 32), record.heapStart);
    }
    // Identifier slots 0 to 10 are ray generation, 11 to 13 callable and 14 to 23 miss, hence the
    // offsets into the fakes.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(identifierAt(bytes, 704 + 64u * i, fake.ids[11 + i]));
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(identifierAt(bytes, 896 + 64u * i, fake.ids[14 + i]));
      EXPECT_EQ(word64(bytes, 896 + 64u * i + 32), record.heapStart);
    }
  }
}

// Three and two geometries need (3 + 2) * 10 = 50 hit records. The identifiers repeat for each
// geometry, while the descriptor handle moves on by one geometry's worth of descriptors.
TEST_F(ShaderTableTest, MeshesOfThreeAndTwoGeometriesGetFiftyRecordsAtTheirBases) {
  auto r = rig(false);
  TLASWrapper& main = *r->scene->mainTLAS;
  BLASWrapper* three = main.addMesh(ZUtils::RefString("three"));
  BLASWrapper* two = main.addMesh(ZUtils::RefString("two"));
  for (int i = 0; i < 3; ++i) testing::kToolMeshes[4].create(*three);
  for (int i = 0; i < 2; ++i) testing::kToolMeshes[5].create(*two);
  r->meshes = {three, two};
  ASSERT_TRUE(r->build());
  ASSERT_EQ(three->geometryCount(), 3);
  FakeIdentifiers fake;
  ShaderBindingTable& table = r->scene->shaderTable;
  for (SbtDeviceRecord& record : table.devices) record.setIdentifiers(fake.ids);
  ASSERT_TRUE(buildShaderBindingTable(table, managers(*r->scene), 4));
  EXPECT_EQ(table.hitRecordCount, 50u);
  EXPECT_EQ(table.bufferSize, 1536u + 50u * 64u + 4u);
  // The 4 is the descriptors-per-geometry argument passed to the build above; the handle of
  // geometry g lies g such steps after the mesh's first.
  const uint64_t increment = 4u * devices[0].d3dDevice->GetDescriptorHandleIncrementSize(
                                        D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  for (int d = 0; d < devices.count(); ++d) {
    const std::vector<uint8_t> bytes = mappedBytes(table.devices[d].buffer.get());
    for (BLASWrapper* mesh : {three, two}) {
      const TLASMeshRecord* record = main.findMeshRecord(mesh);
      for (int g = 0; g < mesh->geometryCount(); ++g)
        for (int t = 0; t < 10; ++t) {
          // Ray type 2 of the second geometry, for example, is record base + 12, which starts 768
          // bytes after the mesh's first record.
          const uint64_t at = 1536 + 64u * uint64_t(record->hitGroupBase + g * 10 + t);
          EXPECT_TRUE(identifierAt(bytes, at, fake.ids[24 + t])) << g << " " << t;
          EXPECT_EQ(word64(bytes, at + 32), table.devices[d].heapStart);
          EXPECT_EQ(word64(bytes, at + 40), record->descriptorHandles[d].gpu.ptr + increment * uint64_t(g));
        }
    }
  }
}

// Uses the real pipeline's identifiers, looked up by export name, to check that slot 4 differs
// between the triangle and the box set. Mesh 4 is the one handled as boxes, mesh 3 stays with
// triangles.
TEST_F(ShaderTableTest, RayTypeFourCarriesTheGizmoGroupOnTrianglesAndTheShadowGroupOnBoxes) {
  auto r = rig(true, {4});
  ASSERT_TRUE(r->build());
  ComRef<ID3D12StateObjectProperties> properties = getStateObjectProperties((*r->pipelines)[0].stateObject.get());
  const std::vector<uint8_t> bytes = mappedBytes(r->scene->shaderTable.devices[0].buffer.get());
  TLASWrapper& main = *r->scene->mainTLAS;
  const int32_t triangleBase = main.findMeshRecord(r->meshes[3])->hitGroupBase;
  const int32_t boxBase = main.findMeshRecord(r->meshes[4])->hitGroupBase;
  EXPECT_TRUE(identifierAt(bytes, 1536 + 64u * uint64_t(triangleBase + 4), properties->GetShaderIdentifier(L"GizmoHitGroup")));
  EXPECT_TRUE(identifierAt(bytes, 1536 + 64u * uint64_t(boxBase + 4), properties->GetShaderIdentifier(L"BBoxShadowHitGroup")));
  EXPECT_TRUE(identifierAt(bytes, 1536 + 64u * uint64_t(boxBase + 1), properties->GetShaderIdentifier(L"BBoxFindDistHitGroup")));
  EXPECT_TRUE(identifierAt(bytes, 1536 + 64u * uint64_t(triangleBase + 7), properties->GetShaderIdentifier(L"TriShadowHitGroup")));
}

TEST_F(ShaderTableTest, BuffersAreReusedAtOneSizeAndReplacedAtAnother) {
  auto r = rig(true);
  ASSERT_TRUE(r->build());
  ShaderBindingTable& table = r->scene->shaderTable;
  ID3D12Resource* first = table.devices[0].buffer.get();
  // The extra reference keeps the old buffer alive, so a new one can't appear at the same address
  // and pass for it. It also lets the final Release() show that nobody else still holds the
  // buffer.
  first->AddRef();
  r->scene->rebuildShaderTables();
  EXPECT_EQ(table.devices[0].buffer.get(), first);
  ZE::Table<TLASWrapper*> gizmoOnly;
  // The gizmo structure has no hit records here, so the table shrinks to its 1540 fixed bytes and
  // needs another buffer.
  gizmoOnly.append(r->scene->gizmoTLAS);
  ASSERT_TRUE(buildShaderBindingTable(table, gizmoOnly, 4));
  EXPECT_EQ(table.bufferSize, 1540u);
  EXPECT_NE(table.devices[0].buffer.get(), first);
  EXPECT_EQ(first->Release(), 0u) << "the table let the old buffer go";
  // The dispatch description follows the buffer.
  r->scene->rebuildShaderTables();
  // The section addresses are the buffer's address plus the table offsets. Ray generation covers a
  // single 64-byte record, while the others span their whole section, such as 70 hit records of 64
  // bytes.
  const D3D12_DISPATCH_RAYS_DESC& dispatch = r->scene->perDevice[0].dispatch;
  const uint64_t b = table.devices[0].buffer->GetGPUVirtualAddress();
  EXPECT_EQ(dispatch.RayGenerationShaderRecord.StartAddress, b);
  EXPECT_EQ(dispatch.RayGenerationShaderRecord.SizeInBytes, 64u);
  EXPECT_EQ(dispatch.CallableShaderTable.StartAddress, b + 704);
  EXPECT_EQ(dispatch.CallableShaderTable.SizeInBytes, 192u);
  EXPECT_EQ(dispatch.MissShaderTable.StartAddress, b + 896);
  EXPECT_EQ(dispatch.MissShaderTable.SizeInBytes, 640u);
  EXPECT_EQ(dispatch.HitGroupTable.StartAddress, b + 1536);
  EXPECT_EQ(dispatch.HitGroupTable.SizeInBytes, 70u * 64u);
  EXPECT_EQ(dispatch.HitGroupTable.StrideInBytes, 64u);
}

// A device whose buffer could not be created is skipped, and gets its buffer at the next
// build although the size did not change.
TEST(ShaderTableFailures, AFailedBufferIsCreatedAtTheNextBuildOfTheSameSize) {
  ComRef<ID3D12Device5> real;
  ASSERT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(real.put())));
  // Wraps a working device so that a chosen call can be made to fail and later be healed.
  auto faulty = ComRef<testing::FaultyDevice>::adopt(new testing::FaultyDevice(real.get()));
  ZE::Table<Device*> devices;
  devices.append(createDeviceRecord(faulty.get(), 0, 0, nullptr));
  {
    // The inner scope destroys the rig before the device record it uses is deleted at the end.
    testing::DispatchRigOptions options;
    options.width = 8;
    options.height = 8;
    testing::DispatchRig r(devices, options);
    ASSERT_TRUE(r.build());
    Scene& scene = *r.scene;
    const uint64_t size = scene.shaderTable.bufferSize;
    // With neither buffer nor size, the rebuild has to create a buffer and runs into the failure
    // set below.
    scene.shaderTable.devices[0].buffer.reset();
    scene.shaderTable.bufferSize = 0;
    testing::CapturedLog log;
    faulty->fail("CreateCommittedResource", E_OUTOFMEMORY);
    scene.rebuildShaderTables();
    faulty->heal("CreateCommittedResource");
    EXPECT_FALSE(scene.shaderTable.devices[0].buffer);
    // A zero start address marks a device without a table, and dispatchRays() must then skip it
    // with one logged error.
    EXPECT_EQ(scene.perDevice[0].dispatch.RayGenerationShaderRecord.StartAddress, 0u);
    RayDispatchDesc desc;
    desc.width = desc.height = 8;
    desc.devices.append(0);
    scene.dispatchRays(desc, 2, false, nullptr);  // skipped, not a null table
    EXPECT_EQ(log.count("ERROR: device 0 has no shader binding table; its ray dispatches are skipped"), 1);
    scene.rebuildShaderTables();
    ASSERT_TRUE(scene.shaderTable.devices[0].buffer);
    // The failed build had already stored this size, so the missing buffer alone caused the new
    // creation.
    EXPECT_EQ(scene.shaderTable.bufferSize, size);
    EXPECT_NE(scene.perDevice[0].dispatch.RayGenerationShaderRecord.StartAddress, 0u);
  }
  delete devices[0];
}

// Fails through the table's virtual mapping hook, so the buffers are still created and can be
// mapped directly by the test.
class FailingMapTable : public ShaderBindingTable {
 public:
  HRESULT mapBuffer(ID3D12Resource*, void** out) override {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
};

TEST(ShaderTableFailures, AFailedMapIsReportedAndWritesNothing) {
  SoftwareDevices devices;
  testing::DispatchRigOptions options;
  options.width = 8;
  options.height = 8;
  testing::DispatchRig r(devices.devices(), options);
  ASSERT_TRUE(r.build());
  FailingMapTable table;
  // A table of its own, separate from the scene's: init() gives it records without buffers, which
  // the build then creates at their full size.
  table.init(devices.devices());
  FakeIdentifiers fake;
  for (SbtDeviceRecord& record : table.devices) record.setIdentifiers(fake.ids);
  ZE::Table<TLASWrapper*> list;
  list.append(r.scene->gizmoTLAS);
  list.append(r.scene->mainTLAS);
  testing::CapturedLog log;
  EXPECT_FALSE(buildShaderBindingTable(table, list, 4));
  // One report per device shows that a failed map doesn't stop the loop from trying the remaining
  // ones.
  ASSERT_EQ(log.reports().size(), size_t(devices.count()));
  EXPECT_NE(log.reports()[0].find("perDevice[deviceIndex].bufSBT->Map(0, nullptr, (void**) "
                                  "&perDevice[deviceIndex].mapped)"),
            std::string::npos);
  // Direct3D hands out new committed buffers zeroed, so a byte other than zero would mean that a
  // record was written.
  const std::vector<uint8_t> bytes = mappedBytes(table.devices[0].buffer.get());
  for (uint8_t b : bytes) ASSERT_EQ(b, 0);
  EXPECT_EQ(table.devices[0].mapped, nullptr);
}

}  // namespace
}  // namespace zedx

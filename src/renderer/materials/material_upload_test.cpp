// The material tables on two software adapters (SWD_ADAPTERS=2, set by the test's
// registration): the same bytes on both, the graphs' word offsets written into the
// BRDF records and the tally of GPU memory.
#include "renderer/materials/testing/material_bed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "renderer/gpu/memory_report.h"
#include "renderer/materials/shading_graph.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/tlas_wrapper.h"
#include "renderer/scene/tmp_resources.h"

namespace {

// Checks what reaches the GPU: scenes are converted and uploaded, then each device's buffers are
// copied back and compared with the CPU tables. Further tests cover the tally of allocated memory
// and the opacity that the top-level structure derives from the manager's records. The adapter
// count is put into the environment while globals are initialised, before a test body creates
// devices, and the value kept here is setenv's result, 0 on success.
const int kTwoAdapters = setenv("SWD_ADAPTERS", "2", 1);

// Copies a GPU buffer into a readback-heap buffer and returns its bytes. The copy is only recorded
// at first; it must be executed and waited for before the CPU reads, or the bytes could be read
// before the GPU has written them.
std::vector<uint8_t> readBack(zedx::Device& device, ID3D12Resource* buffer, uint64_t bytes) {
  std::vector<uint8_t> out(bytes, 0);
  zedx::ComRef<ID3D12Resource> readback =
      zedx::createBuffer(device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                         CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_READBACK));
  device.cmdWrapper->cmdList->CopyBufferRegion(readback.get(), 0, buffer, 0, bytes);
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  zedx::readFromBuffer(out.data(), readback.get(), bytes);
  return out;
}

TEST(MaterialUpload, BothDevicesGetTheSameBytesWithTheGraphOffsets) {
  ASSERT_EQ(kTwoAdapters, 0);
  MaterialBed bed(PROSKET_SHELLDESCS_LIB);
  ASSERT_EQ(bed.devices().count(), 2);
  // The checker texture gives the BRDF textured a shading graph, and plain has none. The list
  // order of multi puts plain in slot 0 and textured in slot 1.
  ASSERT_EQ(bed.parse("TexChecker chk { }\nBRDFDiffuse plain { color = Color(0.5, 0.5, 0.5); }\n"
                      "BRDFDiffuse textured { color_tex = chk; color_tex_mult = 1; }\n"
                      "MtlSingleBRDF mp { brdf = plain; }\nMtlSingleBRDF mt { brdf = textured; }\n"
                      "MtlMulti multi { mtls_list = List(mp, mt); }\n"),
            0);
  ASSERT_EQ(bed.materialId("multi"), 0);
  MaterialManager& m = bed.manager();
  ASSERT_EQ(m.brdfCount(), 2);
  ASSERT_NE(m.brdfSide(1)->graph, nullptr);
  ASSERT_TRUE(bed.upload());
  EXPECT_EQ(m.materialUploadCount(), 1);
  EXPECT_EQ(m.brdfUploadCount(), 2);
  // -1 marks a record without a graph; the other record holds the word offset at which its graph
  // was serialized.
  EXPECT_EQ(m.brdf(0).graphData.firstNodeOffs, -1);
  EXPECT_EQ(m.brdf(1).graphData.firstNodeOffs, m.brdfSide(1)->graph->serializedOffset());
  EXPECT_GE(m.brdf(1).graphData.firstNodeOffs, 0);

  // The expected bytes are taken after upload(), because the upload writes the graph offsets into
  // the CPU records.
  std::vector<uint8_t> brdfs(2 * sizeof(HLSLBRDFData)), materials(sizeof(HLSLMaterialData));
  std::memcpy(brdfs.data(), &m.brdf(0), brdfs.size());
  std::memcpy(materials.data(), &m.material(0), materials.size());
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(d);
    MaterialManager::DeviceBuffers& b = m.deviceBuffers(d);
    EXPECT_EQ(readBack(bed.devices()[d], b.brdfsGPU.get(), brdfs.size()), brdfs);
    EXPECT_EQ(readBack(bed.devices()[d], b.materialsGPU.get(), materials.size()), materials);
  }
  // Every upload makes the buffers anew.
  ID3D12Resource* before = m.deviceBuffers(1).brdfsGPU.get();
  ASSERT_TRUE(bed.upload());
  EXPECT_NE(m.deviceBuffers(1).brdfsGPU.get(), before);
  EXPECT_EQ(readBack(bed.devices()[1], m.deviceBuffers(1).brdfsGPU.get(), brdfs.size()), brdfs);
}

TEST(MaterialUpload, TallyCountsEachAllocationOnceInItsHeapsPair) {
  zedx::SoftwareDevices devices;
  zedx::Device& device = devices[0];
  zedx::TableOfTmpResources table;
  // A default-heap buffer counts as dedicated memory: its content is the 1000 bytes asked for, its
  // allocation the size the device reports for the description.
  table.append(device.defaultMemory.allocate(zedx::kTierForever, 1000, D3D12_RESOURCE_FLAG_NONE,
                                             D3D12_RESOURCE_STATE_COPY_DEST),
               false);
  ASSERT_NE(table[0].get(), nullptr);
  D3D12_RESOURCE_DESC desc = table[0].get()->GetDesc();
  uint64_t allocated = device.d3dDevice->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
  zedx::MemoryTally::addAllocations(table, device.d3dDevice.get());
  EXPECT_EQ(table.usage.dedicatedAllocated, allocated);
  EXPECT_EQ(table.usage.dedicatedContent, 1000u);
  EXPECT_EQ(table.usage.sharedAllocated, 0u);
  EXPECT_EQ(table.countedUpTo, 1);
  // Nothing new: nothing added.
  zedx::MemoryTally::addAllocations(table, device.d3dDevice.get());
  EXPECT_EQ(table.usage.dedicatedContent, 1000u);
  // An upload-heap buffer is CPU-visible.
  table.append(device.uploadMemory.allocate(zedx::kTierForever, 300, D3D12_RESOURCE_FLAG_NONE,
                                            D3D12_RESOURCE_STATE_GENERIC_READ),
               false);
  zedx::MemoryTally::addAllocations(table, device.d3dDevice.get());
  // The 300 bytes go to the shared pair alone; the dedicated content stays at 1000.
  EXPECT_EQ(table.usage.dedicatedContent, 1000u);
  EXPECT_EQ(table.usage.sharedContent, 300u);
  EXPECT_GT(table.usage.sharedAllocated, 0u);
  EXPECT_EQ(table.countedUpTo, 2);
}

TEST(MaterialUpload, TheTopLevelStructureReadsOpacityFromTheManager) {
  // The scene covers both kinds of id: multi and solid have material records, while mg and md
  // resolve to complemented BRDF slots.
  MaterialBed bed(PROSKET_SHELLDESCS_LIB);
  ASSERT_EQ(bed.parse("BRDFGlass glass { }\nBRDFDiffuse d { }\nMtlSingleBRDF mg { brdf = glass; }\n"
                      "MtlSingleBRDF md { brdf = d; }\nMtlMulti multi { mtls_list = List(md, mg); }\n"
                      "MtlMulti solid { mtls_list = List(md); }\n"),
            0);
  int32_t multi = bed.materialId("multi");
  int32_t solid = bed.materialId("solid");
  int32_t diffuse = bed.materialId("md");
  zedx::TLASWrapper tlas(bed.devices().devices(), ZUtils::RefString("Main TLAS"), &bed.manager(), nullptr);
  // Forcing an instance non-opaque makes rays run the any-hit shader on it, so the flag must
  // follow the low bits of the record's first byte.
  auto nonOpaque = [&](int32_t id) {
    return (tlas.deriveInstanceFlags(zedx::encodeMaterialRef(id)) & D3D12_RAYTRACING_INSTANCE_FLAG_FORCE_NON_OPAQUE) != 0;
  };
  // One refracting sub-material among opaque ones is enough to make the whole multi-material
  // non-opaque.
  EXPECT_TRUE(nonOpaque(multi));
  EXPECT_TRUE(nonOpaque(bed.materialId("mg")));
  EXPECT_FALSE(nonOpaque(solid));
  EXPECT_FALSE(nonOpaque(diffuse));
  // The unset id reads the default record, whose flags are 0, so the instance is left opaque.
  EXPECT_FALSE(nonOpaque(MaterialManager::kUnassigned));
}

}  // namespace

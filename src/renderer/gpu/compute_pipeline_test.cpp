/*
 * Runs a small kernel through a pipeline and compares every output element with the same formula
 * computed on the CPU, then checks that a pipeline whose creation failed submits nothing. The
 * fixture builds the root signature and the descriptor heap, whose layouts have to agree with each
 * other and with the kernel's registers.
 */
#include "renderer/gpu/compute_pipeline.h"

#include <gtest/gtest.h>

#include <swd/shader.h>

#include <directx/d3dx12.h>

#include <cstring>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/gpu_readback.h"

namespace zedx {
namespace {

constexpr uint32_t kGroupWidth = 64, kGroupsX = 3, kGroupsY = 2;
// 64 x 3 = 192 elements per row, so two dispatched rows cover 384 and the buffers hold 576.
constexpr uint32_t kRowLength = kGroupWidth * kGroupsX;
// One row of elements more than the dispatch covers: it must stay untouched.
constexpr uint32_t kElements = kRowLength * (kGroupsY + 1);

// out[i] = 3 in[i] + 1000 groupY + 7, over rows of groupsX groups.
void tripleKernel(swd::ComputeContext& c) {
  auto in = c.srv<swd::StructuredBuffer<uint32_t>>(0);
  auto out = c.uav<swd::RWStructuredBuffer<uint32_t>>(0);
  // The thread's x runs across all groups of a row, 0 to 191, and the group's y picks the row.
  // Thread x = 8 in row 1 handles element 192 + 8 = 200.
  uint32_t i = c.groupID.y * kRowLength + c.dispatchThreadID.x;
  out.store(i, in[i] * 3 + 1000 * c.groupID.y + 7);
}
// Exists only to give the library below an entry that is not a compute shader.
void unusedVertex(swd::VertexContext&) {}

const swd::ShaderEntry kEntries[] = {swd::computeEntry("tripleKernel", tripleKernel, kGroupWidth),
                                     swd::vertexEntry("unusedVertex", unusedVertex, 0)};
// Both libraries hold the same entries and differ in the one they name, so the failure test
// changes nothing but the shader stage.
const swd::ShaderLibrary kTriple = swd::makeLibrary(kEntries, "tripleKernel");
const swd::ShaderLibrary kNotCompute = swd::makeLibrary(kEntries, "unusedVertex");

class ComputePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CD3DX12_DESCRIPTOR_RANGE1 ranges[2];
    // The SRV range takes descriptor 0 of the table and the UAV range descriptor 1, bound to t0
    // and u0. The two descriptors of the heap must be written in that order.
    ranges[0].Init(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0);
    ranges[1].Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 1);
    CD3DX12_ROOT_PARAMETER1 parameter;
    parameter.InitAsDescriptorTable(2, ranges);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
    desc.Init_1_1(1, &parameter);
    ComRef<ID3DBlob> blob, errors;
    ASSERT_EQ(S_OK, D3DX12SerializeVersionedRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_1, blob.put(),
                                                          errors.put()));
    ASSERT_EQ(S_OK, device.d3dDevice->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                          IID_PPV_ARGS(signature.put())));
    // The heap has to be shader visible, or it could not be bound to a command list.
    D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 2,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(S_OK, device.d3dDevice->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(heap.put())));
  }

  // The devices are declared first, so the signature and heap are released before the devices go
  // away.
  SoftwareDevices devices;
  Device& device = devices[0];
  ComRef<ID3D12RootSignature> signature;
  ComRef<ID3D12DescriptorHeap> heap;
};

TEST_F(ComputePipelineTest, DispatchRunsTheGroupsItWasMadeForAndSubmits) {
  std::vector<uint32_t> values(kElements);
  // Every input differs, so a result written to the wrong element shows up.
  for (uint32_t i = 0; i < kElements; ++i) values[i] = i * 5 + 1;
  ComRef<ID3D12Resource> input =
      createBuffer(device, kElements * 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                   CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_UPLOAD));
  ComRef<ID3D12Resource> output =
      createBuffer(device, kElements * 4, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                   D3D12_RESOURCE_STATE_UNORDERED_ACCESS, CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_DEFAULT));
  ASSERT_TRUE(input && output);
  uploadToBuffer(input.get(), values.data(), values.size() * 4);
  const uint32_t increment =
      device.d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE cursor = heap->GetCPUDescriptorHandleForHeapStart();
  // Both calls work through the same cursor, so their order decides the slots: first the SRV, then
  // the UAV.
  createBufferSRV(device.d3dDevice.get(), cursor, increment, input.get(), kElements, 4, 0);
  createBufferUAV(device.d3dDevice.get(), cursor, increment, output.get(), kElements, 4);

  ComputePipeline pipeline;
  ASSERT_TRUE(pipeline.create(device.cmdWrapper, signature.get(), kTriple, kGroupsX, kGroupsY));
  EXPECT_EQ(pipeline.cmdWrapper, device.cmdWrapper);
  EXPECT_EQ(pipeline.groupsX, kGroupsX);
  EXPECT_EQ(pipeline.groupsY, kGroupsY);

  const uint64_t before = device.cmdWrapper->lastSignalled();
  const uint64_t fenceValue = pipeline.dispatch(heap.get());
  // One dispatch is one submission, so the fence value rises by exactly one.
  EXPECT_EQ(fenceValue, before + 1);
  EXPECT_EQ(device.cmdWrapper->lastSignalled(), fenceValue);
  device.cmdWrapper->waitForGpu();
  EXPECT_GE(device.cmdWrapper->fence()->GetCompletedValue(), fenceValue);

  // Recorded into the list that dispatch left open; the buffer has to leave the unordered access
  // state before it can be the source of a copy.
  device.cmdWrapper->transitionBarrier(output.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                       D3D12_RESOURCE_STATE_COPY_SOURCE);
  std::vector<uint8_t> bytes = testing::readBufferBack(device, output.get(), kElements * 4);
  ASSERT_EQ(bytes.size(), size_t(kElements) * 4);
  std::vector<uint32_t> result(kElements);
  std::memcpy(result.data(), bytes.data(), bytes.size());
  for (uint32_t i = 0; i < kElements; ++i) {
    uint32_t row = i / kRowLength;
    // Element 200 is in row 1 with input 200 x 5 + 1 = 1001, so 3003 + 1000 + 7 = 4010 is
    // expected. Row 2, from element 384 on, lies outside the dispatch and must still be 0.
    uint32_t expected = row < kGroupsY ? values[i] * 3 + 1000 * row + 7 : 0;
    ASSERT_EQ(result[i], expected) << "element " << i;
  }
}

TEST_F(ComputePipelineTest, FailedCreationIsReportedAndItsDispatchesSkipped) {
  testing::CapturedLog log;
  ComputePipeline pipeline;
  // The named entry is a vertex shader, which a compute pipeline state cannot take.
  EXPECT_FALSE(pipeline.create(device.cmdWrapper, signature.get(), kNotCompute, 1, 1));
  EXPECT_FALSE(pipeline.state);
  std::vector<std::string> reports = log.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("cmdWrapper->getDevice()->CreateComputePipelineState(&computePsoDesc, "
                            "IID_PPV_ARGS(&state))"),
            std::string::npos)
      << reports[0];

  const uint64_t before = device.cmdWrapper->lastSignalled();
  // A skipped dispatch answers the last value already signalled, so a caller that waits on it
  // waits for no new work. The second call checks that the message is not repeated.
  EXPECT_EQ(pipeline.dispatch(heap.get()), before);
  EXPECT_EQ(pipeline.dispatch(heap.get()), before);
  EXPECT_EQ(device.cmdWrapper->lastSignalled(), before);
  EXPECT_EQ(log.count("its dispatches are skipped"), 1);
}

}  // namespace
}  // namespace zedx

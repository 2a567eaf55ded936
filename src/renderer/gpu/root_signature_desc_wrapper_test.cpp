/*
 * Tests the root signature builder from its checks through to a real dispatch. A table of cases
 * compares the exact error code and message, or expects a signature; a device made to fail shows
 * that its errors go to the log and not into the wrapper. The last test binds a built signature on
 * a software device, runs a small compute kernel with an unbounded output range and reads the
 * results back.
 */
#include "renderer/gpu/root_signature_desc_wrapper.h"

#include <gtest/gtest.h>
#include <swd/bytecode.h>
#include <swd/d3d12.h>
#include <swd/shader.h>

#include <directx/d3dx12.h>

#include <string>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/faulty_device.h"

namespace zedx {
namespace {

constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

// The append offset places a range directly after the one before it in the table, so descriptors
// in the heap must follow the order in which ranges were added.
D3D12_DESCRIPTOR_RANGE range(D3D12_DESCRIPTOR_RANGE_TYPE type, uint32_t count, uint32_t base,
                             uint32_t space = 0) {
  return {type, count, base, space, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
}

// The null adapter asks for the default one. EXPECT is used because gtest's ASSERT macros cannot
// return from a function with a result; on failure the caller gets an empty pointer.
ComRef<ID3D12Device5> newDevice() {
  ComRef<ID3D12Device5> device;
  EXPECT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())));
  return device;
}

// A plain description of one table, copied into the wrapper's own DescriptorTable for each case.
struct Table {
  uint32_t space;
  std::vector<D3D12_DESCRIPTOR_RANGE> ranges;
};

// Each case runs on a new wrapper, so no error or table carries over. Failing cases also check
// that clear() removes both.
TEST(RootSignatureDescWrapper, ChecksTheTablesBeforeSerialising) {
  const auto SRV = D3D12_DESCRIPTOR_RANGE_TYPE_SRV, UAV = D3D12_DESCRIPTOR_RANGE_TYPE_UAV,
             CBV = D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
  struct Case {
    const char* name;
    std::vector<Table> tables;
    int code;  // 0: a root signature is made
    const char* message;
  } cases[] = {
      {"no tables: the empty global signature", {}, 0, nullptr},
      {"two tables in space 1",
       {{1, {range(SRV, 1, 0, 1)}}, {1, {range(UAV, 1, 0, 1)}}},
       -1,
       "Root signature cannot be created because some descriptor tables (0 and 1) share the same register "
       "space !"},
      {"spaces 0, 2, 2",
       {{0, {range(SRV, 1, 0)}}, {2, {range(SRV, 1, 0, 2)}}, {2, {range(UAV, 1, 0, 2)}}},
       -1,
       "Root signature cannot be created because some descriptor tables (1 and 2) share the same register "
       "space !"},
      {"an unbounded range before the last",
       {{0, {range(SRV, 1, 0)}}, {3, {range(SRV, kUnbounded, 0, 3), range(UAV, 1, 0, 3)}}},
       -2,
       "Root signature cannot be created because only the last range can have infinite size (0 in 1)!"},
      {"an unbounded last range", {{0, {range(UAV, 2, 0), range(SRV, kUnbounded, 2)}}}, 0, nullptr},
      {"registers 0-3 and 3-4 overlap across range types",
       {{5, {range(SRV, 4, 0, 5), range(CBV, 2, 3, 5)}}},
       -3,
       "Root signature cannot be created because some register ranges overlap (0 and 1 in 0) !"},
      {"registers 0-3 and 4-5 do not", {{5, {range(SRV, 4, 0, 5), range(CBV, 2, 4, 5)}}}, 0, nullptr},
      {"the later pair is named",
       {{0, {range(SRV, 1, 0)}}, {1, {range(SRV, 2, 0, 1), range(UAV, 2, 8, 1), range(CBV, 1, 9, 1)}}},
       -3,
       "Root signature cannot be created because some register ranges overlap (1 and 2 in 1) !"},
      {"an unbounded range takes no part in the overlap test",
       {{0, {range(SRV, 4, 0), range(UAV, kUnbounded, 1)}}},
       0,
       nullptr},
      // The serialiser's own text is kept verbatim.
      {"a table without ranges",
       {{0, {}}},
       -3,
       "Root parameter 0: a descriptor table needs at least one range."},
  };
  // One device serves all cases; they differ in the wrapper's contents alone.
  ComRef<ID3D12Device5> device = newDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootSignatureDescWrapper wrapper;
    for (const Table& t : c.tables) {
      RootSignatureDescWrapper::DescriptorTable* table = wrapper.addDescriptorTable(t.space);
      // The ranges are added through the pointer after the table is already in the wrapper, which
      // is the normal way to use it.
      for (const D3D12_DESCRIPTOR_RANGE& r : t.ranges) table->ranges.append(r);
    }
    testing::CapturedLog log;
    ComRef<ID3D12RootSignature> signature =
        wrapper.createRootSignature(device.get(), L"Test signature", D3D12_ROOT_SIGNATURE_FLAG_NONE);
    // Failures found by validation or by the serialiser are kept in the error and not logged, so
    // this holds for good and bad cases alike.
    EXPECT_TRUE(log.reports().empty());
    if (c.code == 0) {
      EXPECT_TRUE(signature);
      EXPECT_FALSE(wrapper.error.failed());
      continue;
    }
    EXPECT_FALSE(signature);
    // Must stop here on failure, as the lines below read the error's record.
    ASSERT_TRUE(wrapper.error.failed());
    EXPECT_EQ(wrapper.error.code(), c.code);
    EXPECT_STREQ(wrapper.error.record()->where, "zedx::RootSignatureDescWrapper::createRootSignature");
    EXPECT_STREQ(wrapper.error.record()->message, c.message);
    wrapper.clear();
    EXPECT_FALSE(wrapper.error.failed());
    EXPECT_EQ(wrapper.descriptorTables.count(), 0);
  }
}

// The tables are valid, so validation and serialisation succeed and the device call is the first
// step to fail.
TEST(RootSignatureDescWrapper, ADeviceFailureIsReportedAndLeavesTheErrorAlone) {
  ComRef<ID3D12Device5> real = newDevice();
  auto faulty = ComRef<testing::FaultyDevice>::adopt(new testing::FaultyDevice(real.get()));
  // The wrapped device answers this one call with E_INVALIDARG, which is the 0x80070057 in the
  // expected report.
  faulty->fail("CreateRootSignature", E_INVALIDARG);
  RootSignatureDescWrapper wrapper;
  wrapper.addDescriptorTable(0)->ranges.append(range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0));
  testing::CapturedLog log;
  EXPECT_FALSE(wrapper.createRootSignature(faulty.get(), nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE));
  // An empty result with no error set is how a caller can tell a device failure from a bad
  // description.
  EXPECT_FALSE(wrapper.error.failed());
  ASSERT_EQ(log.reports().size(), 1u);
  EXPECT_EQ(
      log.reports()[0],
      "D3D ERROR|ERROR 0x80070057 calling device->CreateRootSignature(allNodesMask, "
      "sigBlob->GetBufferPointer(), sigBlob->GetBufferSize(), IID_PPV_ARGS(&result))\n\nThe parameter is "
      "incorrect.\r\n");
}

// t0: the input, b1: the scale (space 0); u0 onwards: the outputs (space 1, unbounded).
struct ScaleParams {
  uint32_t scale;
  // The UAV range is unbounded, so the kernel takes the number of outputs to write from here.
  uint32_t outputs;
};

// Runs once per thread and writes one element to each output: the input times the scale, plus the
// output's number. Thread 5 reads 25, and with scale 3 it stores 75 in output 0 and 76 in output
// 1.
void scaleKernel(swd::ComputeContext& c) {
  auto input = c.srv<swd::StructuredBuffer<uint32_t>>(0);
  auto params = c.cbuffer<ScaleParams>(1);
  for (uint32_t o = 0; o < params->outputs; ++o) {
    // The register is chosen at run time: output o is register o in space 1, reached through the
    // unbounded range.
    auto output = c.uav<swd::RWStructuredBuffer<uint32_t>>(o, 1);
    output.store(c.dispatchThreadID.x, input[c.dispatchThreadID.x] * params->scale + o);
  }
}

// The 16 here goes with the division by 16 in the Dispatch call below; change both together.
const swd::ShaderEntry kEntries[] = {swd::computeEntry("scale", scaleKernel, 16)};
const swd::ShaderLibrary kScale = swd::makeLibrary(kEntries, "scale");

// Follows one signature through pipeline creation, descriptor binding, dispatch and readback, so a
// wrong parameter order or range offset would show up as wrong numbers.
TEST(RootSignatureDescWrapper, ItsSignatureDrivesAComputeDispatch) {
  constexpr uint32_t N = 100, kOutputs = 2;
  SoftwareDevices devices;
  Device& device = devices[0];
  ID3D12Device5* d3d = device.d3dDevice.get();
  CommandWrapper& direct = *device.cmdWrapper;

  RootSignatureDescWrapper wrapper;
  // Root parameter 0 holds the SRV and then the CBV, both in space 0. Their registers differ, 0
  // and 1, because the overlap check ignores range types.
  RootSignatureDescWrapper::DescriptorTable* inputs = wrapper.addDescriptorTable(0);
  inputs->ranges.append(range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0));
  inputs->ranges.append(range(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 1, 1));
  // Root parameter 1: all UAVs from register 0 upwards in space 1. An unbounded range is allowed
  // as it is the last one in its table.
  wrapper.addDescriptorTable(1)->ranges.append(range(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, kUnbounded, 0, 1));
  // The kernel reads no sampler; this one takes the static sampler list through serialisation as
  // well.
  wrapper.staticSamplers.append(CD3DX12_STATIC_SAMPLER_DESC(0));
  ComRef<ID3D12RootSignature> signature =
      wrapper.createRootSignature(d3d, L"Scale signature", D3D12_ROOT_SIGNATURE_FLAG_NONE);
  ASSERT_TRUE(signature) << wrapper.error.text().text();

  D3D12_COMPUTE_PIPELINE_STATE_DESC pd{};
  pd.pRootSignature = signature.get();
  pd.CS = swd::bytecode(kScale);
  ComRef<ID3D12PipelineState> pipeline;
  ASSERT_EQ(S_OK, d3d->CreateComputePipelineState(&pd, IID_PPV_ARGS(pipeline.put())));

  CD3DX12_HEAP_PROPERTIES upload(D3D12_HEAP_TYPE_UPLOAD), local(D3D12_HEAP_TYPE_DEFAULT);
  std::vector<uint32_t> values(N);
  for (uint32_t i = 0; i < N; ++i) values[i] = i * i;
  ComRef<ID3D12Resource> input =
      createBuffer(device, N * 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, upload);
  // The struct is smaller, but constant buffer views are sized in steps of 256 bytes, so the
  // buffer has room for a whole step.
  ComRef<ID3D12Resource> constants =
      createBuffer(device, 256, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ, upload);
  uploadToBuffer(input.get(), values.data(), N * 4);
  ScaleParams params{3, kOutputs};
  uploadToBuffer(constants.get(), &params, sizeof params);
  std::vector<ComRef<ID3D12Resource>> outputs;
  for (uint32_t o = 0; o < kOutputs; ++o)
    outputs.push_back(createBuffer(device, N * 4, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                   D3D12_RESOURCE_STATE_UNORDERED_ACCESS, local));

  // The heap has to be shader visible for the command list to bind it. Four of its eight slots are
  // filled.
  D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 8,
                                D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  ComRef<ID3D12DescriptorHeap> heap;
  ASSERT_EQ(S_OK, d3d->CreateDescriptorHeap(&hd, IID_PPV_ARGS(heap.put())));
  const uint32_t increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE cursor = heap->GetCPUDescriptorHandleForHeapStart();
  // The heap order must match the ranges: slot 0 the SRV, slot 1 the CBV, slots 2 and 3 the two
  // UAVs.
  createBufferSRV(d3d, cursor, increment, input.get(), N, 4, 0);
  createConstantBufferView(d3d, cursor, increment, constants->GetGPUVirtualAddress(), sizeof params);
  for (auto& o : outputs) createBufferUAV(d3d, cursor, increment, o.get(), N, 4);

  ID3D12GraphicsCommandList4* list = direct.cmdList.get();
  ID3D12DescriptorHeap* heaps[] = {heap.get()};
  list->SetDescriptorHeaps(1, heaps);
  // Must come before the descriptor tables are set, since the table indices refer to the current
  // root signature.
  list->SetComputeRootSignature(signature.get());
  list->SetPipelineState(pipeline.get());
  D3D12_GPU_DESCRIPTOR_HANDLE table = heap->GetGPUDescriptorHandleForHeapStart();
  list->SetComputeRootDescriptorTable(0, table);
  // Skips the SRV and the CBV, so the second table starts at the first UAV.
  list->SetComputeRootDescriptorTable(1, {table.ptr + 2 * uint64_t(increment)});
  // Rounds up to whole groups: (100 + 15) / 16 = 7. Six groups would cover 96 elements and leave
  // out the last four.
  list->Dispatch((N + 15) / 16, 1, 1);

  std::vector<ComRef<ID3D12Resource>> readbacks;
  for (auto& o : outputs) {
    readbacks.push_back(createBuffer(device, N * 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                                     CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_READBACK)));
    // Makes the copy wait for the kernel's writes and puts the buffer into the state a copy source
    // needs.
    direct.transitionBarrier(o.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                             D3D12_RESOURCE_STATE_COPY_SOURCE);
    list->CopyBufferRegion(readbacks.back().get(), 0, o.get(), 0, N * 4);
  }
  direct.executeAndSignal();
  // The copies are complete after this wait, so the readback buffers must not be read earlier.
  direct.waitForGpu();
  for (uint32_t o = 0; o < kOutputs; ++o) {
    std::vector<uint32_t> read(N);
    readFromBuffer(read.data(), readbacks[o].get(), N * 4);
    // For element 2 of output 1 this expects 2 * 2 * 3 + 1 = 13.
    for (uint32_t i = 0; i < N; ++i) ASSERT_EQ(read[i], i * i * 3 + o) << "output " << o << ", element " << i;
  }
}

}  // namespace
}  // namespace zedx

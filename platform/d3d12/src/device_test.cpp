// What the device answers about itself, and what it leaves unimplemented.
#include <gtest/gtest.h>

#include <swd/swd.h>

#include <mutex>
#include <string>
#include <vector>

#include "test_device.h"

namespace swd::test {
namespace {

// Tests the device through the public API: the stubbed methods, the feature answers, the parent,
// name and private data of child objects, and the barrier checks of the debug layer. Two of the
// tests read the library's log by installing a sink that appends to a shared list under a mutex.
// They detach the sink before they lock and inspect that list.
std::mutex g_mutex;
std::vector<std::string> g_log;
// The sink gets a message and no context pointer, so it has to write to globals. The text is
// copied into a string and need not outlive the call.
void capture(const char* message) {
  std::lock_guard lock(g_mutex);
  g_log.push_back(message);
}

TEST(Device, UnusedMethodsAnswerNotImplementedAndLogOnce) {
  swdSetLogSink(capture);
  TestDevice t;
  ID3D12Heap* heap = nullptr;
  ID3D12StateObject* object = nullptr;
  EXPECT_EQ(E_NOTIMPL, t.device->OpenExistingHeapFromAddress(&t, IID_PPV_ARGS(&heap)));
  EXPECT_EQ(E_NOTIMPL, t.device->OpenExistingHeapFromAddress(&t, IID_PPV_ARGS(&heap)));
  // The type asked for is not a pipeline library, which does not matter here because E_NOTIMPL is
  // expected for whatever riid is passed.
  EXPECT_EQ(E_NOTIMPL, t.device->CreatePipelineLibrary(nullptr, 0, IID_PPV_ARGS(&object)));
  swdSetLogSink(nullptr);
  std::lock_guard lock(g_mutex);
  // Three calls but two lines, as the repeated call adds none. ASSERT stops the test here on a
  // wrong count, before the indexing below could run past the end.
  ASSERT_EQ(2u, g_log.size());
  EXPECT_NE(std::string::npos, g_log[0].find("ID3D12Device3::OpenExistingHeapFromAddress"));
  EXPECT_NE(std::string::npos, g_log[1].find("CreatePipelineLibrary"));
}

TEST(Device, FeaturesTheAdapterChoiceAsksFor) {
  TestDevice t;
  D3D12_FEATURE_DATA_D3D12_OPTIONS5 o5{};
  ASSERT_EQ(S_OK, t.device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &o5, sizeof o5));
  EXPECT_GE(o5.RaytracingTier, D3D12_RAYTRACING_TIER_1_0);
  // One byte short of the struct must be refused, even though the same query has just succeeded.
  EXPECT_EQ(E_INVALIDARG, t.device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &o5, sizeof o5 - 1));
  // The version is an input too: the caller names the highest it knows, and the device answers
  // with one no higher.
  D3D12_FEATURE_DATA_ROOT_SIGNATURE rs{D3D_ROOT_SIGNATURE_VERSION_1_1};
  ASSERT_EQ(S_OK, t.device->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &rs, sizeof rs));
  EXPECT_EQ(D3D_ROOT_SIGNATURE_VERSION_1_1, rs.HighestVersion);
  D3D12_FEATURE_DATA_FORMAT_SUPPORT fs{DXGI_FORMAT_R16G16B16A16_FLOAT, {}, {}};
  ASSERT_EQ(S_OK, t.device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &fs, sizeof fs));
  EXPECT_TRUE(fs.Support1 & D3D12_FORMAT_SUPPORT1_RENDER_TARGET);
  EXPECT_EQ(1u, t.device->GetNodeCount());
}

TEST(Device, ObjectsKnowTheirDeviceAndNames) {
  TestDevice t;
  ID3D12Device* parent = nullptr;
  ASSERT_EQ(S_OK, t.fence->GetDevice(IID_PPV_ARGS(&parent)));
  EXPECT_EQ(static_cast<ID3D12Device*>(t.device.get()), parent);
  // GetDevice added a reference for the caller, so it is given back here.
  parent->Release();
  EXPECT_EQ(S_OK, t.fence->SetName(L"Frame Fence"));
  // Holds the capacity of the buffer going in and the number of bytes stored coming out.
  UINT size = 4;
  uint32_t value = 42, back = 0;
  const GUID key{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(S_OK, t.queue->SetPrivateData(key, 4, &value));
  EXPECT_EQ(S_OK, t.queue->GetPrivateData(key, &size, &back));
  EXPECT_EQ(42u, back);
  ID3D12Resource* wrong = nullptr;
  EXPECT_EQ(E_NOINTERFACE, t.fence->QueryInterface(IID_PPV_ARGS(&wrong)));
}

}  // namespace
}  // namespace swd::test

namespace swd::test {
namespace {

TEST(Device, TheDebugLayerChecksBarrierStates) {
  Ref<ID3D12Debug> debug;
  ASSERT_EQ(S_OK, D3D12GetDebugInterface(IID_PPV_ARGS(debug.put())));
  debug->EnableDebugLayer();
  TestDevice t;
  Ref<ID3D12Resource> buffer;
  buffer.p = t.buffer(256, D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COPY_DEST);
  {
    // The inner scope frees the mutex before the lists run; holding it would block capture as soon
    // as a message arrived.
    std::lock_guard lock(g_mutex);
    g_log.clear();
  }
  swdSetLogSink(capture);
  auto right = CD3DX12_RESOURCE_BARRIER::Transition(buffer, D3D12_RESOURCE_STATE_COPY_DEST,
                                                    D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  auto wrong = CD3DX12_RESOURCE_BARRIER::Transition(buffer, D3D12_RESOURCE_STATE_COPY_DEST,
                                                    D3D12_RESOURCE_STATE_COPY_SOURCE);
  // Moves the buffer from 0x400 (COPY_DEST) to 0x8 (UNORDERED_ACCESS). It must log nothing, since
  // the test allows one line in total and the second barrier produces it.
  t.list->ResourceBarrier(1, &right);
  t.run();
  t.list->ResourceBarrier(1, &wrong);  // the buffer is in UNORDERED_ACCESS by now
  t.run();
  swdSetLogSink(nullptr);
  std::lock_guard lock(g_mutex);
  ASSERT_EQ(1u, g_log.size());
  EXPECT_NE(std::string::npos, g_log[0].find("expects state 0x400, it is in 0x8")) << g_log[0];
}

}  // namespace
}  // namespace swd::test

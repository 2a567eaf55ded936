// The copy rate between two nodes of one adapter, both ways, logged at start-up when
// ZEDX_BENCH_NODE_LINKS asks for it.
#include "renderer/core/tesmor_core.h"

#include <bit>
#include <cstdlib>

#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/resources.h"

namespace zedx {
namespace {

// Creation and visibility both use the device's own node mask, so the memory sits on that node and
// only that node is named as able to see it.
D3D12_HEAP_PROPERTIES nodeHeap(const Device& device, D3D12_HEAP_TYPE type) {
  return {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
}

// Turns a one-bit node mask into its index: mask 4 gives 2. A mask of 0 counts as node 0.
int nodeIndexOf(const Device& device) { return device.nodeMask ? std::countr_zero(device.nodeMask) : 0; }

}  // namespace

// Records both copies on A's queue, with a timestamp before and after each, then reads the four
// ticks back on the CPU. A failed step returns false and leaves ratesOut untouched. Both wrappers
// are flushed and waited on, so call it only where a stall is acceptable.
bool benchmarkNodeLinks(Device& a, Device& b, double* ratesOut) {
  constexpr uint32_t kSide = 1024;
  ComRef<ID3D12Resource> onB =
      createTexture2D(b, kSide, kSide, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D12_RESOURCE_FLAG_NONE,
                      D3D12_RESOURCE_STATE_COPY_DEST, nodeHeap(b, D3D12_HEAP_TYPE_DEFAULT));
  if (!onB) return false;
  // B's pending commands finish before A's queue touches the texture, since nothing else orders
  // the two queues.
  b.cmdWrapper->executeAndSignal();
  b.cmdWrapper->waitForGpu();
  ComRef<ID3D12Resource> onA =
      createTexture2D(a, kSide, kSide, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D12_RESOURCE_FLAG_NONE,
                      D3D12_RESOURCE_STATE_COPY_SOURCE, nodeHeap(a, D3D12_HEAP_TYPE_DEFAULT));
  if (!onA) return false;
  UINT64 timestampFreq = 0;
  if (!checkD3D(a.cmdWrapper->getQueue()->GetTimestampFrequency(&timestampFreq),
                "a->cmdWrapper->getQueue()->GetTimestampFrequency(&timestampFreq)") ||
      !timestampFreq)
    return false;
  // Four timestamps of 8 bytes each, which is where the 32 bytes of the read-back buffer come
  // from.
  D3D12_QUERY_HEAP_DESC timestampHeapDesc{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 4, a.nodeMask};
  ComRef<ID3D12QueryHeap> queryHeap;
  if (!checkD3D(a.d3dDevice->CreateQueryHeap(&timestampHeapDesc, IID_PPV_ARGS(queryHeap.put())),
                "a->d3dDevice->CreateQueryHeap(&timestampHeapDesc, IID_PPV_ARGS(&queryHeap))"))
    return false;
  ComRef<ID3D12Resource> readback = createBuffer(a, 32, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                                                 nodeHeap(a, D3D12_HEAP_TYPE_READBACK));
  if (!readback) return false;
  CommandWrapper& commands = *a.cmdWrapper;
  ID3D12GraphicsCommandList4* list = commands.cmdList.get();
  list->EndQuery(queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
  list->CopyResource(onB.get(), onA.get());
  // The barrier sits before the second timestamp, so the first interval runs until the copy's
  // writes are finished. It also readies B's texture as the source of the way back.
  commands.transitionBarrier(onB.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->EndQuery(queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
  commands.transitionBarrier(onA.get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COPY_DEST);
  // Taken after A's texture has become a destination, so that this barrier falls between the two
  // measured intervals and counts in neither.
  list->EndQuery(queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, 2);
  list->CopyResource(onA.get(), onB.get());
  commands.transitionBarrier(onA.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->EndQuery(queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, 3);
  list->ResolveQueryData(queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 4, readback.get(), 0);
  commands.executeAndSignal();
  commands.waitForGpu();
  uint64_t ts[4] = {};
  readFromBuffer(ts, readback.get(), sizeof ts);
  // 16 MiB each way; a copy faster than the clock counts as one tick.
  auto rate = [&](uint64_t from, uint64_t to) {
    // Ticks become microseconds. At 10,000,000 ticks a second, 10,000 ticks are 1000 microseconds,
    // and the next line then gives 16.0.
    const double t = double(to > from ? to - from : 1) * 1000000.0 / double(timestampFreq);
    return 16777216.0 / (t * 1048.576);
  };
  const double rates[2] = {rate(ts[0], ts[1]), rate(ts[2], ts[3])};
  logMessage("Node link for device '%s' [%d->%d] %.2f GB/s; [%d->%d] %.2f GB/s", a.name.text(), nodeIndexOf(a),
             nodeIndexOf(b), rates[0], nodeIndexOf(b), nodeIndexOf(a), rates[1]);
  if (ratesOut) {
    ratesOut[0] = rates[0];
    ratesOut[1] = rates[1];
  }
  return true;
}

void benchmarkNodeLinksIfAsked(const ZE::Table<Device*>& devices) {
  const char* setting = std::getenv("ZEDX_BENCH_NODE_LINKS");
  // Unset, "0" and text that does not start with a number all leave the benchmark off.
  if (!setting || std::atoi(setting) == 0) return;
  ZUtils::Stopwatch watch;
  watch.start();
  for (int i = 0; i < devices.count(); ++i) {
    // A mask of 0 or 1 means the adapter has no second node to copy to.
    if (devices[i]->allNodesMask <= 1) continue;
    // Starting at i + 1 takes each pair once, which is enough because one run measures both
    // directions. Only entries sharing one Direct3D device are paired.
    for (int j = i + 1; j < devices.count(); ++j)
      if (devices[j]->d3dDevice.get() == devices[i]->d3dDevice.get()) benchmarkNodeLinks(*devices[i], *devices[j]);
  }
  const double ms = double(watch.elapsed(ZUtils::kMicroseconds)) * 0.001;
  if (ms > 1.0) logMessage("Benchmarking node links took %.2f ms", ms);
}

}  // namespace zedx

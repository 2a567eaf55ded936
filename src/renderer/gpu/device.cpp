/*
 * Assembles and takes down the record of one GPU node. Construction adds references to the device
 * and adapter, derives the node's index and the mask of all nodes, and gives the three memory
 * managers their heap kinds. Destruction deletes the two wrappers while the managers are still
 * alive.
 */
#include "renderer/gpu/device.h"

#include <cmath>

#include "renderer/gpu/command_wrapper.h"

namespace zedx {
namespace {

D3D12_HEAP_PROPERTIES heapProperties(D3D12_HEAP_TYPE type, D3D12_CPU_PAGE_PROPERTY page,
                                     D3D12_MEMORY_POOL pool, uint32_t nodeMask) {
  // The one mask serves as creation and visibility mask, so the memory lives on the node that sees
  // it.
  return {type, page, pool, nodeMask, nodeMask};
}

}  // namespace

// For a one-bit mask the logarithm is the bit's position: mask 4 gives index 2, and mask 0 is
// caught and gives 0. Two nodes make allNodesMask (1 << 2) - 1 = 3. The managers receive this
// before construction ends; the class declares them after the device, masks and wrappers, so those
// are already set.
Device::Device(ID3D12Device5* device, uint32_t mask, IDXGIAdapter3* dxgiAdapter, CommandWrapper* direct,
               CommandWrapper* copy, const ZUtils::RefString& adapterName)
    : d3dDevice(ComRef<ID3D12Device5>::retain(device)),
      nodeMask(mask),
      nodeIndex(mask ? uint32_t(std::log2(double(mask))) : 0),
      allNodesMask(device ? (1u << device->GetNodeCount()) - 1 : 0),
      adapter(ComRef<IDXGIAdapter3>::retain(dxgiAdapter)),
      cmdWrapper(direct),
      copyWrapper(copy),
      uploadMemory(this,
                   heapProperties(D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                  D3D12_MEMORY_POOL_UNKNOWN, mask),
                   false),
      readbackMemory(this,
                     heapProperties(D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK,
                                    D3D12_MEMORY_POOL_L0, mask),
                     false),
      defaultMemory(this,
                    heapProperties(D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, mask),
                    true),
      name(adapterName) {}

Device::~Device() {
  // The wrappers go first: their deferred allocations return to the managers.
  delete cmdWrapper;
  delete copyWrapper;
}

bool Device::precedesNodeOf(const Device& other) const {
  if (!d3dDevice || !other.d3dDevice) return false;
  // COM gives an object one IUnknown pointer whichever interface is asked, so identity is compared
  // on that.
  ComRef<IUnknown> mine, theirs;
  if (FAILED(d3dDevice->QueryInterface(IID_PPV_ARGS(mine.put()))) ||
      FAILED(other.d3dDevice->QueryInterface(IID_PPV_ARGS(theirs.put()))))
    return false;
  return mine.get() == theirs.get() && nodeMask < other.nodeMask;
}

bool Device::queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP group, DXGI_QUERY_VIDEO_MEMORY_INFO* info) const {
  if (!adapter) return false;
  return SUCCEEDED(adapter->QueryVideoMemoryInfo(nodeIndex, group, info));
}

bool Device::isValid() const {
  return d3dDevice && cmdWrapper && cmdWrapper->isValid() && copyWrapper && copyWrapper->isValid();
}

}  // namespace zedx

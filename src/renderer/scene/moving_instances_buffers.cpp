/*
 * Keeps each device's buffer of previous-frame records and the slot-ordered id list for its copy
 * pass. update() is the per-frame entry: it recreates both buffers when the registry has changed,
 * uploads the ids, then dispatches the pass, and has to run before the current records are
 * overwritten. uploadIds() also sets the group count, so it precedes the dispatch. The descriptors
 * depend on both the buffers and the heap position given to bindViews(), so writeViews() runs when
 * either one changes.
 */
#include "renderer/scene/moving_instances_buffers.h"

#include <cstring>

#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"
#include "renderer/shaders/moving_instances_copy.h"

namespace zedx {
namespace {

const swd::ShaderEntry kCopyEntries[] = {swd::computeEntry(
    "copyMovingInstances", &shaders::copyMovingInstances, shaders::kMovingInstancesGroupSize)};
const swd::ShaderLibrary kCopyShader = swd::makeLibrary(kCopyEntries);

}  // namespace

MovingInstancesBuffers::MovingInstancesBuffers(const ZE::Table<Device*>& devices) : devices_(devices) {
  perDevice_.setCount(devices.count(), true);
}

MovingInstancesBuffers::~MovingInstancesBuffers() = default;

void MovingInstancesBuffers::reset() {
  registry.init(10, 0.8f, 0.25f);
  for (PerDevice& device : perDevice_) {
    device.prevFrame.reset();
    device.ids.reset();
    // Zero groups is what update() tests to skip the dispatch; the pipeline, heap and view
    // position stay for the next scene.
    device.copyPass.groupsX = 0;
  }
  capacity_ = 0;
  changed = false;
}

bool MovingInstancesBuffers::createCopyPass(int d, ID3D12RootSignature* rootSignature) {
  return perDevice_[d].copyPass.create(devices_[d]->cmdWrapper, rootSignature, kCopyShader, 0, 1);
}

ComRef<ID3D12RootSignature> MovingInstancesBuffers::createCopyRootSignature(ID3D12Device* device) {
  // Explicit offsets let the table start at the heap's first descriptor and step over the scene's
  // other views. The UAV comes before the second SRV, the order in which writeViews() fills
  // descriptors 30 and 31.
  const D3D12_DESCRIPTOR_RANGE ranges[3] = {
      {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 18, 0, UINT(kInstancesOffset)},
      {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 19, 0, UINT(kViewsOffset)},
      {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 20, 0, UINT(kViewsOffset + 1)},
  };
  D3D12_ROOT_PARAMETER table{};
  table.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  table.DescriptorTable = {3, ranges};
  const D3D12_ROOT_SIGNATURE_DESC desc{1, &table, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ComRef<ID3DBlob> blob, error;
  ComRef<ID3D12RootSignature> signature;
  // A failed serialization leaves no blob to create from, so it ends here with an empty reference.
  if (!checkD3D(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put()),
                "D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error)"))
    return {};
  checkD3D(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                       IID_PPV_ARGS(signature.put())),
           "device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), "
           "IID_PPV_ARGS(&signature))");
  return signature;
}

void MovingInstancesBuffers::writeViews(int d) {
  PerDevice& device = perDevice_[d];
  // Without a bound position there is nowhere to write; bindViews() calls again once it has one.
  if (!device.viewHandle.ptr) return;
  ID3D12Device* d3d = devices_[d]->d3dDevice.get();
  const uint32_t increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE cursor = device.viewHandle;
  // Each call moves cursor on by one descriptor, so the ids land right after the records.
  createBufferUAV(d3d, cursor, increment, device.prevFrame.get(), uint32_t(capacity_), kRecordBytes);
  createBufferSRV(d3d, cursor, increment, device.ids.get(), uint32_t(capacity_), 4, 0);
}

void MovingInstancesBuffers::bindViews(int d, ID3D12DescriptorHeap* heap, D3D12_CPU_DESCRIPTOR_HANDLE viewHandle) {
  PerDevice& device = perDevice_[d];
  device.viewHandle = viewHandle;
  // Retained because update() dispatches with this heap on later frames.
  device.heap = ComRef<ID3D12DescriptorHeap>::retain(heap);
  writeViews(d);
}

bool MovingInstancesBuffers::update() {
  const int32_t n = entryCount();
  if (n == 0) return true;
  // The flag is cleared only after every device has its buffers, so a failed creation leaves it
  // set for the next call.
  if (changed) {
    capacity_ = n;
    for (int d = 0; d < devices_.count(); ++d) {
      Device& device = *devices_[d];
      PerDevice& state = perDevice_[d];
      const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                       D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
      state.prevFrame = createBuffer(device, uint64_t(n) * kRecordBytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                     D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heap);
      state.ids = createBuffer(device, uint64_t(n) * 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
      if (!state.prevFrame || !state.ids) return false;
      // The new id buffer starts as a copy destination, so its first upload needs no barrier back.
      state.idsReadable = false;
      setDebugName(state.prevFrame.get(), {}, "Moving instances prev frame");
      setDebugName(state.ids.get(), {}, "Moving instances IDs");
      writeViews(d);
    }
    changed = false;
  }
  uploadIds();
  for (int d = 0; d < devices_.count(); ++d) {
    PerDevice& state = perDevice_[d];
    if (state.copyPass.groupsX > 0) state.copyPass.dispatch(state.heap.get());
  }
  return true;
}

void MovingInstancesBuffers::uploadIds() {
  const int32_t n = entryCount();
  ZE::Table<int32_t, 0> ids;
  ids.setCount(n, true);
  // Inverts the registry: id 17 in slot 0 and id 4 in slot 1 give {17, 4}. Slots must be dense, as
  // one at or above n would write past the table.
  for (auto it = registry.begin(); !it.atEnd(); ++it) ids[it.value()] = it.key();
  const uint64_t bytes = uint64_t(n) * 4;
  for (int d = 0; d < devices_.count(); ++d) {
    Device& device = *devices_[d];
    PerDevice& state = perDevice_[d];
    if (!state.ids) continue;
    GpuAllocationHandle upload =
        device.uploadMemory.allocate(kTierTemp1, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
    if (!upload) continue;  // the id buffer keeps what it held
    uploadToBuffer(upload.get(), ids.items(), size_t(bytes));
    CommandWrapper& commands = *device.cmdWrapper;
    // A buffer that was read before goes back to being a copy destination first.
    if (state.idsReadable)
      commands.transitionBarrier(state.ids.get(), D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST);
    commands.cmdList->CopyResource(state.ids.get(), upload.get());
    commands.transitionBarrier(state.ids.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
    state.idsReadable = true;
    // The GPU reads the upload memory after the commands are submitted, so its release is deferred
    // rather than tied to this scope.
    commands.deferRelease(upload, bytes);
    commands.executeAndSignal();
    // Rounds up so that a partial last group still runs: with groups of 64, 65 slots give (65 +
    // 63) / 64 = 2.
    state.copyPass.groupsX = uint32_t((n + shaders::kMovingInstancesGroupSize - 1) / shaders::kMovingInstancesGroupSize);
    state.copyPass.groupsY = 1;
  }
}

}  // namespace zedx

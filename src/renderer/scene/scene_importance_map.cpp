// The importance map of an environment or light texture, built on device 0 in the passes
// of entry 4 and handed to the other devices (straight from device 0's map on nodes of
// one adapter, through a shared cross-adapter heap between adapters).
#include "renderer/scene/scene.h"  // the plug-in headers before the Direct3D ones

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/resources.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {
namespace {

constexpr int kImportanceMapEntry = 4;
// Room beside the width x height row distributions: column width holds each row's sum, width + 1
// the running share of the rows, and width + 2 each row's own share. The overall total sits at
// (width + 1, height).
constexpr uint32_t kSpareColumns = 32, kSpareRows = 4;

void logTime(const ZUtils::Stopwatch& watch) {
  logMessage("%s took %d milliseconds to execute.", "createImportanceMap",
             int(watch.elapsed(ZUtils::kMilliseconds)));
}

}  // namespace

// Runs the passes on device 0, waits for the GPU, then copies the map to the other devices. The
// handle is empty when there is no texture manager or device, when a dimension is 0, when a
// texture can't be made, or when memory for the shared heap is short. Mode 0 weights each row by
// the sine of its polar angle; mode 1 leaves rows unweighted.
TextureHandle Scene::buildEnvironmentImportanceMap(const TextureHandle& source, uint32_t width, uint32_t height,
                                                   uint32_t mode) {
  ZUtils::Stopwatch watch;
  watch.start();
  if (!textureManager || !devices.count() || width == 0 || height == 0) {
    logTime(watch);
    return {};
  }
  const uint32_t w2 = width + kSpareColumns, h2 = height + kSpareRows;
  ZE::Table<ComRef<ID3D12Resource>> maps;
  // Device 0's map is written whole (by the passes, or by the copy of the scratch texture)
  // before anything reads it: it need not be cleared, unless the passes are skipped. The
  // others keep theirs empty when their copy fails.
  TextureHandle map = textureManager->createFromData(w2, h2, 1, true, &maps, false, brokenState ? 0u : 1u);
  if (!map.valid() || maps.count() < devices.count()) {
    logTime(watch);
    return {};
  }
  Device& device0 = *devices[0];
  const D3D12_HEAP_PROPERTIES defaultHeap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                          D3D12_MEMORY_POOL_UNKNOWN, device0.nodeMask, device0.nodeMask};
  // Entry 4 writes every texel of the texture it leaves the map in before anything reads it.
  ComRef<ID3D12Resource> scratch =
      createTexture2D(device0, w2, h2, DXGI_FORMAT_R32_FLOAT, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                      D3D12_RESOURCE_STATE_UNORDERED_ACCESS, defaultHeap, D3D12_HEAP_FLAG_CREATE_NOT_ZEROED);
  if (!scratch) {
    logTime(watch);
    return {};
  }
  ID3D12Resource* map0 = maps[0].get();
  // The passes pick their source and target by index: 0 is the map, 1 the scratch texture. Binding
  // again makes the pair visible to the shaders.
  perDevice[0].tmpSAT[0] = maps[0];
  perDevice[0].tmpSAT[1] = scratch;
  bindResources();

  CommandWrapper& commands0 = *device0.cmdWrapper;
  // Starts from a copy of device 0's last control block, so the passes change nothing but the
  // importance map's part of it.
  HLSLControlData control = lastControl_[0];
  control.createImpMap.texID = source.slot();
  control.createImpMap.resX = int32_t(width);
  control.createImpMap.resY = int32_t(height);
  // Uploads the control block, reports the pass to the hook and dispatches it on device 0 alone.
  // The hook runs even when brokenState suppresses the dispatch.
  auto pass = [&](uint32_t w, uint32_t h, bool wait) {
    uploadControlData(control, false);
    if (onImportanceMapPass) onImportanceMapPass(control, w, h);
    // Remembered so that the wait below can tell whether the dispatch has already submitted its
    // commands.
    const uint64_t submitted = commands0.lastSignalled();
    if (!brokenState) {
      RayDispatchDesc desc;
      desc.width = w;
      desc.height = h;
      desc.devices.append(0);
      dispatchRays(desc, kImportanceMapEntry, false, nullptr);
    }
    if (wait) {
      // A dispatch is submitted as it is recorded: then only the wait is left to do.
      if (commands0.lastSignalled() == submitted) commands0.executeAndSignal();
      commands0.waitForGpu();
    }
  };
  auto& m = control.createImpMap;
  m.stage = 0;
  // In stage 0 this field carries the mode; in the looped stages it is the pass number.
  m.currPass = int32_t(mode);
  m.srcTexIdx = 0;
  m.dstTexIdx = 0;
  m.isLastPass = 0;
  pass(width, height, true);
  m.stage = 1;
  int32_t s = 0, r = 0;
  // One pass for each doubling until the row is covered. Width 5 takes k = 0, 1 and 2, and the
  // last is flagged because 8 >= 5; width 1 takes none. The 64-bit shift can't overflow for a
  // 32-bit width.
  for (uint32_t k = 0; (uint64_t(1) << k) < width; ++k) {
    m.currPass = int32_t(k);
    m.srcTexIdx = s;
    m.dstTexIdx = 1 - s;
    m.isLastPass = (uint64_t(1) << (k + 1)) >= width ? 1 : 0;
    pass(width, height, true);
    // Source and target swap after each pass, and r names the texture that holds the newest
    // result. Width 100 takes 7 passes and ends in the scratch texture (r = 1); width 200 takes 8
    // and ends in the map (r = 0).
    r = 1 - s;
    s = r;
  }
  m.stage = 2;
  // From here on the passes read and write the same texture, so r stays valid to the end.
  m.srcTexIdx = m.dstTexIdx = r;
  pass(width, height, true);
  m.stage = 3;
  // The same doubling down the rows, on a dispatch one column wide: height 3 takes k = 0 and 1,
  // height 1 takes none.
  for (uint32_t k = 0; (uint64_t(1) << k) < height; ++k) {
    m.currPass = int32_t(k);
    m.isLastPass = (uint64_t(1) << (k + 1)) >= height ? 1 : 0;
    pass(1, height, true);
  }
  m.stage = 4;
  pass(1, height, true);
  m.stage = 5;
  // The extra row is for the total below the last row. There is no wait here: the barriers that
  // follow order the copy after these writes, and a later submit is waited for.
  pass(kSpareColumns, height + 1, false);

  commands0.uavBarrier(map0);
  ID3D12GraphicsCommandList4* list0 = commands0.cmdList.get();
  if (!list0) throw ComError(E_POINTER);
  // Both branches leave map0 as a copy source, the state the copies below expect. The scratch
  // texture is copied back only when the row passes ended in it.
  if (r == 1) {
    commands0.uavBarrier(scratch.get());
    commands0.transitionBarrier(map0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST);
    commands0.transitionBarrier(scratch.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                D3D12_RESOURCE_STATE_COPY_SOURCE);
    list0->CopyResource(map0, scratch.get());
    commands0.transitionBarrier(map0, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  } else {
    commands0.transitionBarrier(map0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  }

  ZE::Table<ComRef<ID3D12Heap>> sharedHeaps;
  ZE::Table<ComRef<ID3D12Resource>> sharedResources;
  bool failed = false;
  if (devices.count() == 1) {
    commands0.transitionBarrier(map0, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_GENERIC_READ);
    commands0.executeAndSignal();
    commands0.waitForGpu();
  } else {
    sharedHeaps.setCount(devices.count());
    sharedResources.setCount(devices.count());
    ID3D12Device* d3d0 = device0.d3dDevice.get();
    // Having more devices than device 0's adapter has nodes means that at least one belongs to
    // another adapter, which can't read map0 directly. Three devices on a two-node adapter take
    // this path.
    if (uint32_t(devices.count()) > d3d0->GetNodeCount()) {
      D3D12_RESOURCE_DESC sharedResDesc{};
      sharedResDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
      sharedResDesc.Width = w2;
      sharedResDesc.Height = h2;
      sharedResDesc.DepthOrArraySize = 1;
      sharedResDesc.MipLevels = 1;
      sharedResDesc.Format = DXGI_FORMAT_R32_FLOAT;
      sharedResDesc.SampleDesc.Count = 1;
      // Direct3D 12 requires the row-major layout for a texture shared across adapters.
      sharedResDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
      sharedResDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER;
      const D3D12_RESOURCE_ALLOCATION_INFO info = d3d0->GetResourceAllocationInfo(0, 1, &sharedResDesc);
      DXGI_QUERY_VIDEO_MEMORY_INFO local{};
      const bool known = device0.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &local);
      // The budget is checked only if safe allocations are on and the query succeeded; otherwise
      // creation is simply tried.
      if (device0.safeAllocations() && known && local.Budget < local.CurrentUsage + info.SizeInBytes) {
        logMessage("ERROR: Not enough memory for shared EIM buffers (%lld available, %lld required)",
                   static_cast<long long>(local.Budget) - static_cast<long long>(local.CurrentUsage),
                   static_cast<long long>(info.SizeInBytes));
        // The recorded passes and copies still refer to the map and scratch texture, so they must
        // finish before those are let go.
        commands0.executeAndSignal();
        commands0.waitForGpu();
        failed = true;
      } else {
        D3D12_HEAP_DESC sharedHeapDesc{};
        sharedHeapDesc.SizeInBytes = info.SizeInBytes;
        sharedHeapDesc.Properties = defaultHeap;
        sharedHeapDesc.Flags = D3D12_HEAP_FLAG_SHARED | D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER;
        if (checkD3D(d3d0->CreateHeap(&sharedHeapDesc, IID_PPV_ARGS(sharedHeaps[0].put())),
                     "devices[0]->d3dDevice->CreateHeap(&sharedHeapDesc, IID_PPV_ARGS(&tmpSharedHeaps[0]))")) {
          HANDLE handle = nullptr;
          if (checkD3D(d3d0->CreateSharedHandle(sharedHeaps[0].get(), nullptr, GENERIC_ALL,
                                                L"Importance Map Shared Heap", &handle),
                       "devices[0]->d3dDevice->CreateSharedHandle(tmpSharedHeaps[0], nullptr, GENERIC_ALL, "
                       "L\"Importance Map Shared Heap\", &handle)")) {
            for (int d = 1; d < devices.count(); ++d) {
              // Nodes of device 0's own adapter copy from map0 and need no shared heap.
              if (devices[d]->d3dDevice.get() == d3d0) continue;
              checkD3D(devices[d]->d3dDevice->OpenSharedHandle(handle, IID_PPV_ARGS(sharedHeaps[d].put())),
                       "devices[devIdx]->d3dDevice->OpenSharedHandle(handle, IID_PPV_ARGS(&tmpSharedHeaps[devIdx]))");
            }
            // The software device answers no shared handles, so nothing here owns one to close.
            (void)handle;
          }
        }
        for (int d = 0; d < devices.count(); ++d) {
          if (!sharedHeaps[d]) continue;
          // Each device places its own resource over the same memory: device 0 writes it, the
          // others only read it.
          const D3D12_RESOURCE_STATES state = d == 0 ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COPY_SOURCE;
          checkD3D(devices[d]->d3dDevice->CreatePlacedResource(sharedHeaps[d].get(), 0, &sharedResDesc, state, nullptr,
                                                               IID_PPV_ARGS(sharedResources[d].put())),
                   "devices[devIdx]->d3dDevice->CreatePlacedResource(tmpSharedHeaps[devIdx], 0, &sharedResDesc , "
                   "state, nullptr, IID_PPV_ARGS(&tmpSharedResources[devIdx]))");
          if (sharedResources[d]) setDebugName(sharedResources[d].get(), {}, "Shared Importance Map");
        }
        if (sharedResources[0]) {
          list0->CopyResource(sharedResources[0].get(), map0);
          commands0.transitionBarrier(sharedResources[0].get(), D3D12_RESOURCE_STATE_COPY_DEST,
                                      D3D12_RESOURCE_STATE_COPY_SOURCE);
        }
      }
    }
    if (!failed) {
      // Device 0 must finish before another device copies, since no fence is shared between them
      // here; this wait on the CPU provides the order.
      commands0.executeAndSignal();
      commands0.waitForGpu();
      for (int d = 1; d < devices.count(); ++d) {
        const bool sameDevice = devices[d]->d3dDevice.get() == d3d0;
        ID3D12Resource* from = sameDevice ? map0 : sharedResources[d].get();
        // Without a shared copy (its creation failed and was reported) the device keeps its empty map.
        if (!from) continue;
        CommandWrapper& commands = *devices[d]->cmdWrapper;
        commands.transitionBarrier(maps[d].get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                   D3D12_RESOURCE_STATE_COPY_DEST);
        commands.cmdList->CopyResource(maps[d].get(), from);
        commands.transitionBarrier(maps[d].get(), D3D12_RESOURCE_STATE_COPY_DEST,
                                   D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
      }
      // Everything is submitted before the first wait, so the devices copy at the same time
      // instead of one after another.
      if (devices.count() > 2) {
        ZE::Table<Device*> others;
        for (int d = 1; d < devices.count(); ++d) others.append(devices[d]);
        for (Device* other : others) other->cmdWrapper->executeAndSignal();
        for (Device* other : others) other->cmdWrapper->waitForGpu();
      } else {
        devices[1]->cmdWrapper->executeAndSignal();
        devices[1]->cmdWrapper->waitForGpu();
      }
    }
  }

  // Also reached after a memory shortage. The slots are emptied and bound again so that the scene
  // no longer holds the scratch texture once this call ends.
  perDevice[0].tmpSAT[0] = ComRef<ID3D12Resource>();
  perDevice[0].tmpSAT[1] = ComRef<ID3D12Resource>();
  bindResources();
  logTime(watch);
  if (failed) return {};
  return map;
}

}  // namespace zedx

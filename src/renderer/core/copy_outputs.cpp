/*
 * Carries out one gather of the secondary devices' rows into device 0's outputs. walkRows deals
 * the image into bands, and run records the secondary copies, submits them and has device 0's
 * queue wait on the fences made by createCopyFences before it copies the shared bands on. The
 * fence counter and the job live in the thread object and carry over between runs, so
 * releaseFences has to reset the counter together with the fences.
 */
#include "renderer/core/copy_outputs.h"

#include <algorithm>

#include <swd/swd.h>

#include "foundation/stopwatch.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/device.h"

namespace zedx {
namespace {

// Without the post chain only the beauty, the overlay and the noise level are shown.
bool copied(int kind, bool all) {
  return all || kind == kOutputColour || kind == kOutputOverlay || kind == kOutputNoiseLevel;
}

void copyRows(ID3D12GraphicsCommandList4* list, ID3D12Resource* to, ID3D12Resource* from, int32_t width,
              int32_t begin, int32_t end) {
  D3D12_TEXTURE_COPY_LOCATION dst{to, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  D3D12_TEXTURE_COPY_LOCATION src{from, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  // The box lists left, top, front, right, bottom and back, the last three exclusive. The
  // destination starts at the same row, so a band keeps its place in the image.
  const D3D12_BOX box{0, uint32_t(begin), 0, uint32_t(width), uint32_t(end), 1};
  list->CopyTextureRegion(&dst, 0, uint32_t(begin), 0, &src, &box);
}

}  // namespace

// Created unsignalled, so waiting before a copy was started would block; pending records whether
// there is one to wait for.
CopyOutputsThread::CopyOutputsThread() { event = win::CreateEventW(nullptr, FALSE, FALSE, nullptr); }

CopyOutputsThread::~CopyOutputsThread() {
  if (event) win::CloseHandle(event);
}

CopyOutputsThread& copyOutputsThread() {
  static CopyOutputsThread thread;
  return thread;
}

ZE::Table<RowBand> walkRows(const ZE::Table<CopyOutputsDevice>& devices, int32_t height) {
  ZE::Table<RowBand> bands;
  const int n = devices.count();
  if (n == 0 || height <= 0) return bands;
  // One positive share is enough to turn off the even deal; devices with a share of zero or less
  // then get no rows.
  bool evenly = true;
  for (const CopyOutputsDevice& d : devices) evenly &= d.rowShare <= 0;
  // With shares 2 and 1 and a height of 5 the bands are [0, 2) for device 0, [2, 3) for device 1
  // and [3, 5) for device 0. Some share is positive in either mode, so each cycle advances and the
  // loop ends.
  for (int32_t row = 0; row < height;) {
    for (int i = 0; i < n && row < height; ++i) {
      const int32_t share = evenly ? 1 : std::max(devices[i].rowShare, 0);
      if (share == 0) continue;
      const int32_t end = std::min(height, row + share);
      bands.append({i, row, end});
      row = end;
    }
  }
  return bands;
}

bool CopyOutputsThread::createCopyFences(const ZE::Table<Device*>& devices) {
  // Existing fences are kept whatever devices are passed, so a changed device list needs
  // releaseFences first.
  if (copyFences.count()) return true;
  const int n = devices.count();
  copyFences.setCount(2 * n, true);
  ID3D12Device5* primaryDev = devices[0]->d3dDevice.get();
  if (!checkD3D(primaryDev->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(copyFences[0].put())),
                "primaryDev->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&copyFences[0]))"))
    return false;
  copyFences[1] = copyFences[0];
  bool ok = true;
  for (int devIdx = 1; devIdx < n; ++devIdx) {
    ID3D12Device5* dev = devices[devIdx]->d3dDevice.get();
    // The fence is created on device 0 and opened on the other device through a shared handle, so
    // that a signal on one queue can release a wait on the other.
    if (!checkD3D(primaryDev->CreateFence(0, D3D12_FENCE_FLAG_SHARED | D3D12_FENCE_FLAG_SHARED_CROSS_ADAPTER,
                                          IID_PPV_ARGS(copyFences[2 * devIdx].put())),
                  "primaryDev->CreateFence(0, D3D12_FENCE_FLAG_SHARED | D3D12_FENCE_FLAG_SHARED_CROSS_ADAPTER, "
                  "IID_PPV_ARGS(&copyFences[2 * devIdx]))")) {
      ok = false;
      continue;
    }
    HANDLE fenceHandle = nullptr;
    if (!checkD3D(primaryDev->CreateSharedHandle(copyFences[2 * devIdx].get(), nullptr, GENERIC_ALL, nullptr,
                                                 &fenceHandle),
                  "primaryDev->CreateSharedHandle(copyFences[2 * devIdx], nullptr, GENERIC_ALL, nullptr, "
                  "&fenceHandle)")) {
      ok = false;
      continue;
    }
    ok &= checkD3D(dev->OpenSharedHandle(fenceHandle, IID_PPV_ARGS(copyFences[1 + 2 * devIdx].put())),
                   "dev->OpenSharedHandle(fenceHandle, IID_PPV_ARGS(&copyFences[1 + 2 * devIdx]))");
    // The handle serves just to open the fence; the opened object holds its own reference.
    swdCloseHandle(fenceHandle);
  }
  return ok;
}

// New fences start at 0, so the counter goes back to its starting value with them.
void CopyOutputsThread::releaseFences() {
  copyFences.clear();
  fenceValue = 1;
  firstFrame = true;
  pending = false;
}

void CopyOutputsThread::run(void*) {
  ZUtils::Stopwatch watch;
  watch.start();
  // Clears a signal that nobody consumed, which would otherwise let a waiter through before this
  // copy is done.
  win::ResetEvent(event);
  // Raised here and again after the waits: the first run signals and waits for 2 and leaves 3, the
  // next uses 4. The value must keep growing, because a wait for one already reached passes at
  // once.
  ++fenceValue;
  const CopyOutputsJob& j = job;
  const int n = j.devices.count();
  const ZE::Table<RowBand> bands = walkRows(j.devices, j.height);
  for (const RowBand& band : bands) {
    if (band.device == 0) continue;
    const CopyOutputsDevice& d = j.devices[band.device];
    for (int k = 0; k < kOutputKinds; ++k) {
      if (!copied(k, j.copyAll)) continue;
      // Without a shared texture the device writes straight into device 0's output, and the second
      // copy further down skips it.
      ID3D12Resource* to = d.shared[k] ? d.shared[k] : j.primary[k];
      if (!to || !d.outputs[k]) continue;
      copyRows(d.copyWrapper->cmdList.get(), to, d.outputs[k], j.width, band.begin, band.end);
    }
  }
  for (int i = 1; i < n; ++i) {
    const CopyOutputsDevice& d = j.devices[i];
    d.copyWrapper->executeAndSignal();
    // Queued behind the submitted copies, so the fence reaches the value once they have finished.
    // The index check leaves out devices that have no fence pair.
    if (ID3D12Fence* fence = i < copyFences.count() / 2 ? copyFences[2 * i + 1].get() : nullptr)
      d.copyWrapper->getQueue()->Signal(fence, fenceValue);
  }
  CommandWrapper& primary = *j.devices[0].copyWrapper;
  for (int i = 1; i < n; ++i)
    if (ID3D12Fence* fence = i < copyFences.count() / 2 ? copyFences[2 * i].get() : nullptr)
      primary.getQueue()->Wait(fence, fenceValue);
  ++fenceValue;
  // Device 0's view of the cross-adapter textures holds the bands copied through them;
  // band by band, so that no row of device 0's own is overwritten.
  const CopyOutputsDevice& zero = j.devices[0];
  for (const RowBand& band : bands) {
    if (band.device == 0 || !j.devices[band.device].shared[0]) continue;
    for (int k = 0; k < kOutputKinds; ++k) {
      if (!copied(k, j.copyAll) || !zero.shared[k] || !j.primary[k]) continue;
      copyRows(primary.cmdList.get(), j.primary[k], zero.shared[k], j.width, band.begin, band.end);
    }
  }
  primary.executeAndSignal();
  // The thread blocks until device 0's copies are finished, so the wrappers move to their next
  // frame and the event is set with the rows in place.
  primary.waitForGpu();
  for (int i = 0; i < n; ++i) j.devices[i].copyWrapper->nextFrame();
  lastCopyMicroseconds = watch.elapsed(ZUtils::kMicroseconds);
  // Must stay last: a caller released by the event may refill the job at once.
  win::SetEvent(event);
}

}  // namespace zedx

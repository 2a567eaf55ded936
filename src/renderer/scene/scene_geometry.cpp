// The scene's copy of pending geometry to the GPUs and the batched bottom-level builds.
#include "renderer/scene/scene.h"

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/scene/tmp_resources.h"

namespace zedx {

// Records the merges of all meshes first, then one combined barrier call per device, and submits
// once for everything. The two times logged separate this CPU recording from the whole copy
// including the GPU wait.
void Scene::copyGeometryToGPU(const ZE::Table<BLASWrapper*>& pending) {
  ZUtils::Stopwatch total, merge;
  for (BLASWrapper* mesh : pending) mesh->mergeMeshData();
  const int64_t mergeMs = merge.elapsed(ZUtils::kMilliseconds);
  ZE::Table<D3D12_RESOURCE_BARRIER, 0> barriers;
  for (int d = 0; d < devices.count(); ++d) {
    barriers.setCount(0);
    for (BLASWrapper* mesh : pending) mesh->collectMergeBarriers(d, barriers);
    // Direct3D needs at least one barrier per call. Skipping here also means a device with nothing
    // to do needs no open command list.
    if (barriers.count() == 0) continue;
    ID3D12GraphicsCommandList4* list = devices[d]->cmdWrapper->cmdList.get();
    if (!list) throw ComError(E_POINTER);
    list->ResourceBarrier(UINT(barriers.count()), barriers.items());
  }
  submitAndWaitAll();
  const int64_t totalMs = total.elapsed(ZUtils::kMilliseconds);
  stats.geometryCopySeconds = float(totalMs) / 1000.0f;
  logMessage("Copying geometry data to GPU took %d ms, copy scheduling alone took %d ms!", int(totalMs),
             int(mergeMs));
}

// Builds in batches to bound the temporary memory, and reports in peak the usage of the batch that
// held the most. An empty table succeeds with peak zeroed. On failure the earlier batches stay
// built, and the timing in stats is not updated.
bool Scene::buildBLAS(const ZE::Table<BLASWrapper*>& pending, GpuMemoryUsage& peak, bool allowCompaction) {
  peak = {};
  ZUtils::Stopwatch total;
  TableOfTmpResources temporaries;
  BLASWrapper::ScheduleTimes times;
  int64_t scheduleUs = 0, gpuUs = 0;
  uint64_t largestPending = 0;
  ID3D12Device* sizingDevice = devices.count() > 0 ? devices[0]->d3dDevice.get() : nullptr;
  const int n = pending.count();
  for (int i = 0; i < n; ++i) {
    ZUtils::Stopwatch schedule;
    if (!pending[i]->scheduleBuildAS(BLASWrapper::kBuildTriangles, threadManager, temporaries, times,
                                     allowCompaction)) {
      logMessage("ERROR: Failed to build BLAS %d of %d", i, n);
      // What was recorded since the last flush runs before its temporaries go.
      submitAndWaitAll();
      temporaries.clear();
      return false;
    }
    scheduleUs += schedule.elapsed(ZUtils::kMicroseconds);
    MemoryTally::addAllocations(temporaries, sizingDevice);
    const uint64_t pendingBytes = temporaries.usage.dedicatedAllocated + temporaries.usage.sharedAllocated;
    // Flushes on a full batch, on too many pending bytes, or on the last mesh. With a batch size
    // of 4 and 10 small meshes, that is after i = 3, 7 and 9.
    if ((i + 1) % kBLASBatchMeshes == 0 || pendingBytes >= blasFlushBytes_ || i == n - 1) {
      ZUtils::Stopwatch gpu;
      submitAndWaitAll();
      gpuUs += gpu.elapsed(ZUtils::kMicroseconds);
      if (pendingBytes > largestPending) {
        largestPending = pendingBytes;
        // Counted before the clear below, which drops the allocations being measured.
        peak = MemoryTally::countAll(temporaries, sizingDevice);
      }
      // Only valid after the wait above, since the GPU reads these buffers while it builds.
      temporaries.clear();
    }
  }
  temporaries.clear();
  const int64_t totalMs = total.elapsed(ZUtils::kMilliseconds);
  stats.blasBuildSeconds = float(totalMs) / 1000.0f;
  logMessage(
      "%sbuild schedule create buffers : %d ms, build schedule command (CPU) : %d ms, build schedule total : "
      "%d ms",
      "", int(times.createBuffers / 1000000), int(times.recordCommands / 1000000),
      int((times.createBuffers + times.recordCommands) / 1000000));
  logMessage("Build schedule : %d ms; Build command (GPU) : %d ms", int(scheduleUs / 1000),
             int(gpuUs / 1000));
  logMessage("BLAS schedule and build took %d ms !", int(totalMs));
  return true;
}

}  // namespace zedx

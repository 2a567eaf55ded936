/*
 * Shrinks the bottom-level acceleration structures of a list of meshes, one device after another.
 * For a device it first has the GPU write the compacted sizes into a read-back buffer, then
 * records compacting copies as far as a budget taken from free memory allows, switching each
 * copied mesh to its new buffer. The replaced structures stay alive in a table of temporaries
 * until the command list has been executed and waited for, and that flush also frees their share
 * of the budget. Totals gathered on the way feed the savings report.
 */
#include "renderer/scene/blas_compaction.h"

#include <algorithm>
#include <cstdio>

#include "foundation/log.h"
#include "foundation/stopwatch.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/memory_report.h"
#include "renderer/gpu/resources.h"

namespace zedx {
namespace {

constexpr uint64_t kCompactedGranularity = 65536;

D3D12_HEAP_PROPERTIES nodeHeap(D3D12_HEAP_TYPE type, uint32_t nodeMask) {
  return {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, nodeMask, nodeMask};
}

// Blocks until the recorded commands are done; until then the buffers they read or write must not
// be released.
void executeAndWait(Device& device) {
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
}

GpuMemoryUsage difference(const GpuMemoryUsage& a, const GpuMemoryUsage& b) {
  return {a.dedicatedAllocated - b.dedicatedAllocated, a.dedicatedContent - b.dedicatedContent,
          a.sharedAllocated - b.sharedAllocated, a.sharedContent - b.sharedContent};
}

void logReport(const GpuMemoryUsage& before, const GpuMemoryUsage& after, int64_t milliseconds, uint64_t peak,
               bool skipped) {
  logMemoryUsage("Original  BLAS buffers | ", before, kMemoryDedicated);
  logMemoryUsage("Compacted BLAS buffers | ", after, kMemoryDedicated);
  logMemoryUsage("Difference             | ", difference(before, after), kMemoryDedicated);
  const uint64_t saved = before.dedicatedAllocated - after.dedicatedAllocated;
  // Nothing compacted is nothing saved, not a division by zero.
  const double percentage =
      before.dedicatedAllocated ? double(saved) / double(before.dedicatedAllocated) * 100.0 : 0.0;
  char savedText[48], peakText[48];
  formatMemorySize(int64_t(saved), savedText, sizeof savedText);
  formatMemorySize(int64_t(peak), peakText, sizeof peakText);
  logMessage(
      "Compacting BLAS buffers took %lld ms and saved %sbytes on the GPU ( %.2lf %% ), required additional "
      "%sbytes during compaction.",
      (long long)milliseconds, savedText, percentage, peakText);
  if (skipped) logMessage("Some BLAS buffers NOT compacted due to insufficient available GPU memory !");
  logMessage("%s", kSeparatorLine);
}

}  // namespace

ComRef<ID3D12Resource> readCompactedSizes(const ZE::Table<Device*>& devices, int d,
                                          const ZE::Table<BLASWrapper*>& meshes) {
  Device& device = *devices[d];
  const uint64_t bytes = 8 * uint64_t(meshes.count());
  ComRef<ID3D12Resource> sizes =
      createBuffer(device, bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                   D3D12_RESOURCE_STATE_UNORDERED_ACCESS, nodeHeap(D3D12_HEAP_TYPE_DEFAULT, device.nodeMask));
  ComRef<ID3D12Resource> readback =
      createBuffer(device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                   nodeHeap(D3D12_HEAP_TYPE_READBACK, device.nodeMask));
  if (!sizes || !readback) return {};
  ZE::Table<D3D12_GPU_VIRTUAL_ADDRESS, 0> sources;
  sources.setCount(meshes.count(), true);
  for (int i = 0; i < meshes.count(); ++i) {
    const GpuAllocationHandle& blas = meshes[i]->deviceState(d).currentBLAS();
    // A mesh without a current structure has no address to query and ends the call with an
    // exception, whereas a failed buffer allocation above gives an empty result.
    if (!blas) throw ComError(E_POINTER);
    sources[i] = blas.gpuAddress();
  }
  ID3D12GraphicsCommandList4* list = device.cmdWrapper->cmdList.get();
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC info{
      sizes->GetGPUVirtualAddress(), D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_COMPACTED_SIZE};
  // One 64-bit size is written per source address and in the same order, so entry i of the
  // read-back buffer belongs to meshes[i].
  list->EmitRaytracingAccelerationStructurePostbuildInfo(&info, UINT(meshes.count()), sources.items());
  device.cmdWrapper->transitionBarrier(sizes.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                       D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->CopyBufferRegion(readback.get(), 0, sizes.get(), 0, bytes);
  // The recorded commands still use the local buffer behind sizes, so the wait has to come before
  // the return releases it.
  executeAndWait(device);
  return readback;
}

bool compactBLASBuffers(const ZE::Table<Device*>& devices, const ZE::Table<BLASWrapper*>& meshes) {
  logMessage("Compacting BLAS buffers...");
  ZUtils::Stopwatch stopwatch;
  for (int d = 0; d < devices.count(); ++d) {
    Device& device = *devices[d];
    ComRef<ID3D12Resource> readback = readCompactedSizes(devices, d, meshes);
    if (!readback) {
      logMessage("ERROR getting postbuild BLAS info for device #%d (allocation failure)", d);
      return false;
    }
    const uint64_t available = device.defaultMemory.availableMemory();
    // Read once per device, before its first copy. With 304857600 bytes free the budget is
    // 200000000; with no more free than the reserve it is 0 and no copy fits.
    const uint64_t budget = available > kCompactionReserve ? available - kCompactionReserve : 0;
    uint64_t extra = 0, peak = 0;
    bool skipped = false;
    GpuMemoryUsage before, after;
    TableOfTmpResources replaced;
    uint64_t* res = nullptr;
    if (!checkD3D(readback->Map(0, nullptr, reinterpret_cast<void**>(&res)),
                  "bufResCPU->Map(0, NULL, (void**)&res)"))
      continue;  // the sizes are unknown: this device keeps its structures as built
    ID3D12Device* d3d = device.d3dDevice.get();
    for (int i = 0; i < meshes.count(); ++i) {
      BLASWrapper& mesh = *meshes[i];
      const uint64_t compacted = res[i];
      const GpuMemoryUsage current = resourceMemoryUsage(d3d, mesh.deviceState(d).currentBLAS().get());
      // Meshes with nothing to gain are passed over here and enter neither total of the report.
      if (compacted == 0 || compacted >= current.dedicatedContent) continue;
      // The copy is charged in whole units before it exists: 70000 bytes give (70000 + 65535) /
      // 65536 = 2 units, so 131072 bytes.
      const uint64_t held =
          (compacted + kCompactedGranularity - 1) / kCompactedGranularity * kCompactedGranularity;
      bool fits = true;
      // Over budget, the pending copies are executed and their sources released, and the test
      // repeats with extra at 0. With nothing pending a flush cannot help, so the mesh is skipped;
      // at most one flush happens per mesh.
      while (budget < extra + held) {
        if (replaced.count() == 0) {
          fits = false;
          break;
        }
        executeAndWait(device);
        replaced.clear();
        extra = 0;
      }
      if (!fits) {
        skipped = true;
        // Counting the same usage on both sides leaves the saving unchanged but lowers the
        // percentage.
        before += current;
        after += current;
        continue;
      }
      if (!mesh.compactOnDevice(d, compacted, replaced)) {
        // Copies recorded for earlier meshes still read the structures held in replaced, so they
        // must finish before the return destroys that table.
        executeAndWait(device);
        readback->Unmap(0, nullptr);
        return false;
      }
      const GpuMemoryUsage now = resourceMemoryUsage(d3d, mesh.deviceState(d).currentBLAS().get());
      before += current;
      after += now;
      // From here on the measured allocation counts, not the estimate in held.
      extra += now.dedicatedAllocated;
      peak = std::max(peak, extra);
    }
    if (replaced.count() > 0) {
      executeAndWait(device);
      replaced.clear();
    }
    readback->Unmap(0, nullptr);
    if (d == 0) logReport(before, after, stopwatch.elapsed(ZUtils::kMilliseconds), peak, skipped);
  }
  return true;
}

}  // namespace zedx

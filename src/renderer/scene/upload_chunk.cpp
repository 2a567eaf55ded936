/*
 * Copies the same bytes into one upload buffer per device and records the sizes. A chunk without
 * bytes still has an entry per device but no buffer, so mergesOn answers false for it.
 */
#include "renderer/scene/upload_chunk.h"

#include "renderer/gpu/gpu_memory_manager.h"
#include "renderer/gpu/resources.h"

namespace zedx {

bool UploadChunk::create(const ZE::Table<Device*>& devices, const void* data, int32_t count, int32_t size,
                         const ZUtils::RefString& name, bool constantBuffer) {
  perDevice.setCount(devices.count());
  elementCount = count;
  elementSize = size;
  byteSize = int64_t(count) * size;
  // Constant data rounds up to the next multiple of 256: 300 bytes take 512, 256 stay 256. Only
  // byteSize bytes are copied below.
  allocatedSize = constantBuffer
                      ? (byteSize + kConstantAlignment - 1) / kConstantAlignment * kConstantAlignment
                      : byteSize;
  mergedOffset = 0;
  bool complete = true;
  for (UploadChunkDevice& entry : perDevice) entry = {};
  if (byteSize <= 0) return true;  // nothing to hold: an empty chunk
  for (int d = 0; d < devices.count(); ++d) {
    UploadChunkDevice& entry = perDevice[d];
    entry.gpuAddress = 0;
    entry.upload = devices[d]->uploadMemory.allocate(
        kTierForever, uint64_t(allocatedSize), D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ);
    if (!entry.upload) {
      // A failed device does not stop the others; its empty handle keeps it out of the merge.
      complete = false;
      continue;
    }
    setDebugName(entry.upload.object().get(), name, " - Upload");
    uploadToBuffer(entry.upload.get(), data, size_t(byteSize));
  }
  return complete;
}

void UploadChunk::makeEmpty(int32_t size) {
  perDevice.clear();
  elementCount = 0;
  elementSize = size;
  byteSize = 0;
  allocatedSize = 0;
  mergedOffset = 0;
}

}  // namespace zedx

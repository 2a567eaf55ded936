#pragma once
// One GPU array of a mesh geometry: its bytes in an upload buffer per device, and where
// the mesh's merge placed them in the device's merged buffer.

#include <swd/d3d12.h>

#include <cstdint>

#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/gpu_allocation.h"

namespace zedx {

struct UploadChunkDevice {
  GpuAllocationHandle upload;
  D3D12_GPU_VIRTUAL_ADDRESS gpuAddress = 0;  // inside the merged buffer; 0 until merged
};

class UploadChunk {
 public:
  static constexpr int64_t kConstantAlignment = 256;

  // Uploads elementCount × elementSize bytes of data to every device, each buffer named
  // with the name followed by " - Upload". Constant data is allocated in 256-byte steps.
  // False when some device's buffer could not be had.
  bool create(const ZE::Table<Device*>& devices, const void* data, int32_t elementCount, int32_t elementSize,
              const ZUtils::RefString& name, bool constantBuffer);
  // An empty chunk: no element, no buffer.
  void makeEmpty(int32_t elementSize);

  bool empty() const { return elementCount <= 0 || elementSize <= 0; }
  // The chunk takes part in device d's merge.
  bool mergesOn(int d) const { return !empty() && d < perDevice.count() && bool(perDevice[d].upload); }

  ZE::Table<UploadChunkDevice> perDevice;
  int32_t elementCount = 0;
  int32_t elementSize = 0;
  int64_t byteSize = 0;
  int64_t allocatedSize = 0;
  int64_t mergedOffset = 0;
};

}  // namespace zedx

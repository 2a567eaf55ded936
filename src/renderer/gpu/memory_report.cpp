/*
 * Turns byte counts into short texts and log lines, and works out how much memory a D3D12 resource
 * takes. resourceMemoryUsage fills the counters for one resource; such counters can be added up
 * and handed to logMemoryUsage, which builds its cells through formatMemoryLine and
 * formatMemorySize. logVideoMemory prints the adapter's budget figures with the same size texts.
 * No state is kept between calls.
 */
#include "renderer/gpu/memory_report.h"

#include <cstdio>

#include "foundation/log.h"
#include "renderer/gpu/resources.h"

namespace zedx {

// The limits differ at equality: exactly 2^30 bytes prints 1024.00 M, exactly 2^20 prints 1.00 M,
// and exactly 1024 prints 1024.00 without a unit. Negative counts fall through to the last branch,
// and a text that does not fit is cut but still terminated.
void formatMemorySize(int64_t bytes, char* out, int capacity) {
  if (!out || capacity <= 0) return;
  double n = double(bytes);
  if (bytes > (int64_t(1) << 30))
    std::snprintf(out, size_t(capacity), "%.2lf%s", n / double(1 << 30), " G");
  else if (bytes >= (int64_t(1) << 20))
    std::snprintf(out, size_t(capacity), "%.2lf%s", n / double(1 << 20), " M");
  else if (bytes > 1024)
    std::snprintf(out, size_t(capacity), "%.2lf%s", n / 1024.0, " K");
  else
    std::snprintf(out, size_t(capacity), "%.2lf%s", n, "");
}

void logVideoMemory(const char* label, const DXGI_QUERY_VIDEO_MEMORY_INFO& info) {
  // The largest int64_t gives 8589934592.00 G, so 48 bytes leave ample room.
  char budget[48], usage[48], available[48], reservation[48];
  formatMemorySize(int64_t(info.Budget), budget, sizeof budget);
  formatMemorySize(int64_t(info.CurrentUsage), usage, sizeof usage);
  formatMemorySize(int64_t(info.AvailableForReservation), available, sizeof available);
  formatMemorySize(int64_t(info.CurrentReservation), reservation, sizeof reservation);
  logMessage("%s Budget : %8s, Usage : %8s, Available for reservation : %8s, Current reservation : %8s",
             label, budget, usage, available, reservation);
}

void formatMemoryLine(char* out, const char* label, uint64_t allocated, uint64_t content) {
  char first[48], second[48];
  formatMemorySize(int64_t(allocated), first, sizeof first);
  formatMemorySize(int64_t(content), second, sizeof second);
  // Each size is padded on the left to nine characters, so 3.00 M gains three spaces and the
  // columns line up from row to row.
  std::snprintf(out, 256, "%s %9s (%9s alloced) | ", label, first, second);
}

void logMemoryUsage(const char* label, const GpuMemoryUsage& usage, int flags) {
  char dedicated[256], shared[256], total[256];
  formatMemoryLine(dedicated, "Dedicated : ", usage.dedicatedAllocated, usage.dedicatedContent);
  formatMemoryLine(shared, "Shared : ", usage.sharedAllocated, usage.sharedContent);
  formatMemoryLine(total, "Total : ", usage.dedicatedAllocated + usage.sharedAllocated,
                   usage.dedicatedContent + usage.sharedContent);
  // The total is printed only beside both of its parts; with one flag it would include a category
  // that the line does not show.
  bool both = (flags & kMemoryDedicated) && (flags & kMemoryShared);
  logMessage("%s%s%s%s", label, flags & kMemoryDedicated ? dedicated : "",
             flags & kMemoryShared ? shared : "", both ? total : "");
}

GpuMemoryUsage resourceMemoryUsage(ID3D12Device* device, ID3D12Resource* resource) {
  GpuMemoryUsage usage;
  if (!device || !resource) return usage;
  D3D12_RESOURCE_DESC desc = resource->GetDesc();
  uint64_t allocated = device->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
  // Zeroed so that a call that fills nothing in leaves type 0, which matches none of the heap
  // types below and counts as dedicated.
  D3D12_HEAP_PROPERTIES props{};
  D3D12_HEAP_FLAGS heapFlags{};
  resource->GetHeapProperties(&props, &heapFlags);
  // A custom heap names no memory by its type, so its pool decides: L0 is system memory.
  bool system = props.Type == D3D12_HEAP_TYPE_UPLOAD || props.Type == D3D12_HEAP_TYPE_READBACK ||
                (props.Type == D3D12_HEAP_TYPE_CUSTOM && props.MemoryPoolPreference == D3D12_MEMORY_POOL_L0);
  // A buffer's Width is already in bytes, hence a factor of 1. The 64-bit type keeps the products
  // below from wrapping.
  uint64_t perPixel =
      desc.Dimension == D3D12_RESOURCE_DIMENSION_UNKNOWN || desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER
          ? 1
          : formatBytesPerPixel(desc.Format);
  uint64_t content = 0;
  // For a 256 by 256 RGBA8 texture this gives 4 * 256 * 256 = 262144 bytes, without the alignment
  // that the allocated size includes. An unknown dimension leaves the content at 0.
  switch (desc.Dimension) {
    case D3D12_RESOURCE_DIMENSION_BUFFER:
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
      content = perPixel * desc.Width;
      break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
      content = perPixel * desc.Width * desc.Height;
      break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
      content = perPixel * desc.Width * desc.Height * desc.DepthOrArraySize;
      break;
    default:
      break;
  }
  if (system) {
    usage.sharedAllocated = allocated;
    usage.sharedContent = content;
  } else {
    usage.dedicatedAllocated = allocated;
    usage.dedicatedContent = content;
  }
  return usage;
}

}  // namespace zedx

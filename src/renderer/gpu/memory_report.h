#pragma once
// The memory reports: size texts, the video-memory budget line, and the per-category
// memory table built from GpuMemoryUsage counters.

#include <swd/d3d12.h>

#include <cstdint>

namespace zedx {

// Bytes of resources in video memory (dedicated) and in system memory (shared): what
// the device allocates for them, and what their dimensions and formats cover.
struct GpuMemoryUsage {
  uint64_t dedicatedAllocated = 0;
  uint64_t dedicatedContent = 0;
  uint64_t sharedAllocated = 0;
  uint64_t sharedContent = 0;

  GpuMemoryUsage& operator+=(const GpuMemoryUsage& other) {
    dedicatedAllocated += other.dedicatedAllocated;
    dedicatedContent += other.dedicatedContent;
    sharedAllocated += other.sharedAllocated;
    sharedContent += other.sharedContent;
    return *this;
  }
  bool operator==(const GpuMemoryUsage&) const = default;
};

inline GpuMemoryUsage operator+(GpuMemoryUsage a, const GpuMemoryUsage& b) {
  return a += b;
}

// The line of 104 hyphens that closes the memory reports.
inline constexpr const char kSeparatorLine[] =
    "-------------------------------------------------------------------------------------------------------"
    "-";
static_assert(sizeof kSeparatorLine == 105);

// "%.2lf%s" with " G" above 2^30, " M" from 2^20, " K" above 1024, else no unit.
void formatMemorySize(int64_t bytes, char* out, int capacity);
void logVideoMemory(const char* label, const DXGI_QUERY_VIDEO_MEMORY_INFO& info);
// "%s %9s (%9s alloced) | " into a buffer of 256 bytes.
void formatMemoryLine(char* out, const char* label, uint64_t allocated, uint64_t content);

enum MemoryUsageFlags : int { kMemoryDedicated = 1, kMemoryShared = 2 };
void logMemoryUsage(const char* label, const GpuMemoryUsage& usage, int flags);

GpuMemoryUsage resourceMemoryUsage(ID3D12Device* device, ID3D12Resource* resource);

}  // namespace zedx

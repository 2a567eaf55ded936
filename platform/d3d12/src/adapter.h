// The software adapters: one by default, SWD_ADAPTERS=N for more, each with its own
// device, LUID and video-memory budget (SWD_VIDEO_MEMORY_MB), whose usage follows the
// allocations made on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <swd/d3d12.h>

namespace swd {

class Device;

struct AdapterRecord {
  uint32_t index = 0;
  LUID luid{};
  uint64_t localBudget = 0;
  uint64_t nonLocalBudget = 0;
  std::atomic<uint64_t> usage[2]{};  // by DXGI_MEMORY_SEGMENT_GROUP
  std::atomic<uint64_t> reservation[2]{};

  // The adapter's Embree device (an RTCDevice), made on first use and kept for the process.
  std::atomic<void*> embree{nullptr};

  // The live device of this adapter; D3D12CreateDevice hands out the same one.
  std::mutex deviceMutex;
  Device* device = nullptr;

  // Takes `bytes` of the segment's budget; false when that would exceed it.
  bool reserve(DXGI_MEMORY_SEGMENT_GROUP segment, uint64_t bytes);
  void unreserve(DXGI_MEMORY_SEGMENT_GROUP segment, uint64_t bytes);
  // Counts memory held for the adapter that is never refused (negative: given back).
  void charge(DXGI_MEMORY_SEGMENT_GROUP segment, int64_t bytes) { usage[segment] += uint64_t(bytes); }
  DXGI_QUERY_VIDEO_MEMORY_INFO query(DXGI_MEMORY_SEGMENT_GROUP segment) const;
};

// The adapters of this process, read from the environment once.
const std::vector<AdapterRecord*>& adapterRecords();
AdapterRecord* adapterByLuid(LUID luid);

// The IDXGIAdapter3 of a record, and the record behind an adapter interface.
IDXGIAdapter3* makeAdapter(AdapterRecord* record, IUnknown* factory);
AdapterRecord* adapterRecordOf(IUnknown* adapter);

}  // namespace swd

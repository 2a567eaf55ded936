// coretool: drives the renderer core's device plumbing from the command line. Its log
// goes to standard output.
//   coretool devices          the software devices, their nodes and video memory
//   coretool alloc SIZE...    allocates the sizes (bytes) from device 0's default
//                             memory, tier 0, and prints the manager's state
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "renderer/core/device.h"
#include "renderer/core/gpu_memory_manager.h"
#include "renderer/core/memory_report.h"
#include "renderer/core/software_devices.h"

namespace {

void printLine(void*, const char* text, int, int) {
  std::fputs(text, stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: coretool devices\n"
               "       coretool alloc SIZE...   (sizes in bytes, 1 to 2^40)\n");
  return 2;
}

// A byte count: decimal digits only, at least 1, at most 2^40.
bool parseSize(const char* text, uint64_t* size) {
  if (!text || !*text) return false;
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + uint64_t(*p - '0');
    if (value > (uint64_t(1) << 40)) return false;
  }
  if (value == 0) return false;
  *size = value;
  return true;
}

int listDevices(zedx::SoftwareDevices& devices) {
  for (int i = 0; i < devices.count(); ++i) {
    zedx::Device& device = devices[i];
    logMessage("device %d node %u %s", i, device.nodeMask, device.name.text());
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    if (device.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info))
      zedx::logVideoMemory("Process Dedicated | ", info);
    else
      logMessage("Warning: device %d has no adapter to ask for its memory", i);
  }
  return 0;
}

int allocate(zedx::SoftwareDevices& devices, const std::vector<uint64_t>& sizes) {
  zedx::GpuMemoryManager& memory = devices[0].defaultMemory;
  std::vector<zedx::GpuAllocationHandle> held;
  int failed = 0;
  for (uint64_t size : sizes) {
    zedx::GpuAllocationHandle a =
        memory.allocate(zedx::kTierForever, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON);
    if (!a) {
      logMessage("alloc %llu: no memory", (unsigned long long)size);
      ++failed;
    } else if (a.record()->heap) {
      logMessage("alloc %llu: placed at %llu, %llu bytes", (unsigned long long)size,
                 (unsigned long long)a.record()->range.start, (unsigned long long)a.record()->range.length());
    } else {
      logMessage("alloc %llu: committed", (unsigned long long)size);
    }
    held.push_back(std::move(a));
  }
  memory.dumpState();
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::vector<uint64_t> sizes;
  const bool list = std::strcmp(argv[1], "devices") == 0 && argc == 2;
  if (!list) {
    if (std::strcmp(argv[1], "alloc") != 0 || argc < 3) return usage();
    for (int i = 2; i < argc; ++i) {
      uint64_t size = 0;
      if (!parseSize(argv[i], &size)) {
        std::fprintf(stderr, "coretool: '%s' is not a size in bytes\n", argv[i]);
        return usage();
      }
      sizes.push_back(size);
    }
  }
  globalLogHandler() = {&printLine, nullptr};
  int result;
  {
    zedx::SoftwareDevices devices;
    if (devices.count() == 0) {
      logMessage("ERROR: no software device could be made");
      result = 1;
    } else {
      result = list ? listDevices(devices) : allocate(devices, sizes);
    }
  }
  std::fflush(stdout);
  return result;
}

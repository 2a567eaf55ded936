// Which GPU adapters the program uses: NVIDIA adapters only, each tested for ray
// tracing; those named with "-d" in the order given, otherwise RTX adapters first, then
// more video memory; at most two GPU nodes in all and one device on a laptop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/system_facts.h"

// One record per adapter the system lists (telemetry reports them as its GPU list).
struct DeviceInfo {
  // 1 Intel, 2 AMD, 3 NVIDIA, 0 another maker.
  int vendor = 0;
  std::string name;
  // Dedicated video memory in GB.
  float videoMemory = 0;
  bool compatible = false;
  bool enabled = false;
};

int vendorOf(uint32_t vendorId);

// What testing one candidate answered.
struct CandidateTrial {
  enum Outcome { kAdapterFailed, kDeviceFailed, kNoRaytracing, kUsable } outcome = kUsable;
  // The failed call's result (kAdapterFailed, kDeviceFailed, kNoRaytracing).
  uint32_t code = 0;
  uint32_t nodeCount = 1;
};

// Makes the devices the choice tests. `test` makes a device on an adapter and holds it;
// `use` keeps the held device as the next chosen one; `release` drops it (a skipped
// candidate keeps no device).
class AdapterTester {
 public:
  virtual ~AdapterTester() = default;
  virtual CandidateTrial test(uint32_t adapterIndex) = 0;
  virtual void use(uint32_t adapterIndex) = 0;
  virtual void release(uint32_t adapterIndex) = 0;
};

// A system battery makes a laptop; flag 128 is "no system battery" and 255 "unknown".
bool isLaptop(const SystemFacts& facts);

// Fills `infos` (one per adapter, in order) and returns the adapter indices used, in
// the order of choice, logging each step.
std::vector<uint32_t> chooseAdapters(const std::vector<AdapterFacts>& adapters, const std::vector<int>& requested,
                                     bool laptop, AdapterTester& tester, std::vector<DeviceInfo>& infos);

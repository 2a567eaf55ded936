// The session-start record: the program's version, the operating system and display
// driver, the processor, memory and graphics adapters, and the machine identity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ref_string.h"
#include "telemetry/program_version.h"
#include "tesmor.pb.h"

// One graphics adapter as the application's renderer lists it.
struct TelemetryAdapter {
  int32_t vendor = 0;  // 1 Intel, 2 AMD, 3 NVIDIA, else 0
  std::string description;
  float videoMemoryGb = 0;  // dedicated memory in units of 2^30 bytes
  bool rayTracing = false;
  bool inUse = false;
};

// What the application knows of the host from its renderer: the Windows version
// ("major.minor.build", empty when unknown), the NVIDIA driver version ("461.40",
// empty when unknown) and the adapters in enumeration order.
struct TelemetryHostFacts {
  std::string windowsVersion;
  std::string nvidiaDriverVersion;
  std::vector<TelemetryAdapter> adapters;
};

// The processor as its identification instruction names it.
struct CpuFacts {
  rirevezora::telemetrics::tesmor::HardwareInfo::Vendor vendor =
      rirevezora::telemetrics::tesmor::HardwareInfo::UNKNOWN;
  std::string name;  // "Unknown" without brand leaves or with an empty brand text
};

CpuFacts readCpuFacts();

void fillSessionStart(rirevezora::telemetrics::tesmor::EventSessionStart* record,
                      const TelemetryHostFacts& host, bool started, float seconds,
                      const ZUtils::RefString& machineIdentity);

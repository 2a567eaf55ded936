// What the requirement check and the adapter choice read of the machine, gathered in one
// record so that tests (and PROSKET_TEST_SYSTEM) can stand in for the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The four 16-bit parts of a file's fixed version (P1.P2.P3.P4); all zero for a file
// without version information.
struct FileVersion {
  uint16_t part[4] = {0, 0, 0, 0};
  // The version as one 64-bit number, P1 in the top 16 bits: the order of versions.
  uint64_t number() const {
    return (uint64_t(part[0]) << 48) | (uint64_t(part[1]) << 32) | (uint64_t(part[2]) << 16) | part[3];
  }
};

struct WindowsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string build;
};

// One adapter as the system lists it, and what testing it on its device answers.
struct AdapterFacts {
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  uint32_t subsystemId = 0;
  std::string description;
  uint64_t dedicatedVideoMemory = 0;
  // For lists that stand in for the system: whether a device can be made on it, its
  // ray-tracing tier and its node count. The real list reads these from the device.
  bool deviceCreates = true;
  int raytracingTier = 1;
  uint32_t nodeCount = 1;
};

struct SystemFacts {
  // Physical memory in bytes; 0 when unknown.
  uint64_t physicalMemory = 0;
  // The registry's Windows version; none where the system is not Windows (or it cannot
  // be read there).
  std::optional<WindowsVersion> windows;
  // The kernel release, where the system is not Windows.
  std::string kernelRelease;
  // The version resources of the two driver-tool paths; none where the file is missing.
  std::optional<FileVersion> driverTools[2];
  // The power status's battery flag (128: no system battery, 255: unknown); none when
  // the status cannot be read.
  std::optional<uint8_t> batteryFlag;
  // The software device's version and the oldest one this program runs on.
  uint32_t deviceVersion = 0;
  uint32_t requiredDeviceVersion = 0;
};

// The machine itself: the kernel release, no driver tool, no battery, libswd's version.
SystemFacts readSystemFacts();

// A file of "key value" lines that stands in for the machine, read over `base`:
//   windows MAJOR.MINOR.BUILD      tool1 P1.P2.P3.P4     tool2 P1.P2.P3.P4
//   battery FLAG                   memory BYTES
// Unknown keys and malformed values are errors (false, with the line in `error`).
bool readSystemFactsFile(const std::string& path, SystemFacts& facts, std::string& error);

// The facts the program runs with: readSystemFacts, overlaid by PROSKET_TEST_SYSTEM when
// that names a file. A bad file is logged and ignored.
SystemFacts currentSystemFacts();

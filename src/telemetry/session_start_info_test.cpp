/*
 * Checks how fillSessionStart copies version, host and adapter facts into a session record, and
 * how readCpuFacts derives the processor's vendor and name. Each test first creates a
 * win::ScopedRoot, and the last one writes a CPUID mask file under it, so the same reader can be
 * run with and without the identification data.
 */
#include "telemetry/session_start_info.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <cstring>
#include <fstream>
#include <thread>

#include "foundation/paths.h"
#include "win/cpu.h"
#include "win/root.h"

namespace {

namespace tesmor = rirevezora::telemetrics::tesmor;

// The two adapters differ in every field, so a swapped or shared value shows up. The second has an
// empty name and both flags false, which covers the fallback to UNKNOWN.
TelemetryHostFacts twoAdapters() {
  TelemetryHostFacts host;
  host.windowsVersion = "10.0.19045";
  host.nvidiaDriverVersion = "461.40";
  host.adapters.push_back({3, "Software Device", 8.0f, true, true});
  host.adapters.push_back({5, "", 0.5f, false, false});
  return host;
}

TEST(SessionStartInfo, FillsVersionHostAndAdapters) {
  win::ScopedRoot root;
  tesmor::EventSessionStart record;
  fillSessionStart(&record, twoAdapters(), true, 2.5f, ZUtils::RefString("sha256:abc"));

  // fromString accepts a UUID with or without braces and gives a null one for text it cannot
  // parse, so the brace check below is needed as well.
  EXPECT_FALSE(QUuid::fromString(QString::fromStdString(record.session_id())).isNull());
  EXPECT_EQ(record.session_id().find('{'), std::string::npos);
  EXPECT_FALSE(record.init_failed());
  EXPECT_FLOAT_EQ(record.init_time_sec(), 2.5f);
  EXPECT_EQ(record.machine_id(), "sha256:abc");

  const tesmor::Version& v = record.version();
  EXPECT_EQ(v.as_text(), "1.0.2");
  EXPECT_EQ(v.major(), 1u);
  EXPECT_EQ(v.minor(), 0u);
  EXPECT_EQ(v.patch(), 2u);
  EXPECT_EQ(v.build(), 908904u);
  EXPECT_EQ(v.hash(), "0red5e60");

  EXPECT_EQ(record.software().os_ver(), "10.0.19045");
  EXPECT_EQ(record.software().nv_driver_ver(), "461.40");

  const tesmor::HardwareInfo& hw = record.hardware();
  // Dividing by 1024.0f keeps the fraction: 16000 MB must arrive as 15.625 GB, not 15.
  EXPECT_FLOAT_EQ(hw.cpu_ram_gb(), ZUtils::getTotalPhysicalMemoryMB() / 1024.0f);
  EXPECT_EQ(hw.cpu_threads(), std::thread::hardware_concurrency());
  EXPECT_FALSE(hw.cpu_name().empty());
  // An assertion rather than an expectation, because the lines below index both entries.
  ASSERT_EQ(hw.gpus_size(), 2);
  EXPECT_EQ(hw.gpus(0).vendor(), tesmor::HardwareInfo::NVIDIA);
  EXPECT_EQ(hw.gpus(0).name(), "Software Device");
  EXPECT_FLOAT_EQ(hw.gpus(0).vram_gb(), 8.0f);
  EXPECT_TRUE(hw.gpus(0).compatible());
  EXPECT_TRUE(hw.gpus(0).enabled());
  EXPECT_EQ(hw.gpus(1).vendor(), tesmor::HardwareInfo::UNKNOWN);
  EXPECT_EQ(hw.gpus(1).name(), "");
  EXPECT_FALSE(hw.gpus(1).compatible());
}

TEST(SessionStartInfo, UnknownTextsAndIdentityStayUnsetAndAFailedStartIsMarked) {
  win::ScopedRoot root;
  tesmor::EventSessionStart record;
  record.mutable_hardware()->add_gpus();  // a second fill replaces the adapters
  fillSessionStart(&record, TelemetryHostFacts{}, false, 0.75f, ZUtils::RefString());
  // The third argument says whether the start succeeded, and the record stores the opposite: false
  // here gives init_failed true.
  EXPECT_TRUE(record.init_failed());
  EXPECT_TRUE(record.machine_id().empty());
  EXPECT_EQ(record.hardware().gpus_size(), 0);
  // Unset texts do not reach the wire: the software record is empty.
  EXPECT_EQ(record.software().ByteSizeLong(), 0u);
}

TEST(SessionStartInfo, ProcessorVendorAndBrandFollowTheIdentificationLeaves) {
  win::ScopedRoot root;
  uint32_t regs[4];
  win::cpuid(0, 0, regs);
  char vendor[13] = {};
  // Leaf 0 returns the vendor text in the order EBX, EDX, ECX, hence indexes 1, 3, 2.
  // "GenuineIntel" arrives as "Genu", "ineI", "ntel"; the zeroed thirteenth byte ends the string.
  std::memcpy(vendor, &regs[1], 4);
  std::memcpy(vendor + 4, &regs[3], 4);
  std::memcpy(vendor + 8, &regs[2], 4);
  const std::string host = vendor;
  CpuFacts facts = readCpuFacts();
  EXPECT_EQ(facts.vendor, host == "GenuineIntel"   ? tesmor::HardwareInfo::INTEL
                          : host == "AuthenticAMD" ? tesmor::HardwareInfo::AMD
                                                   : tesmor::HardwareInfo::UNKNOWN);
  EXPECT_FALSE(facts.name.empty());
  EXPECT_NE(facts.name.front(), ' ');
  EXPECT_NE(facts.name.back(), ' ');

  // Without leaf 0's vendor text and without the brand leaves.
  std::ofstream(win::rootFile(win::kCpuidMaskFile)) << "0 0 ebx 0\n80000000 0 eax 0\n";
  // The temporary stream was closed at the end of its statement, so the mask is on disk before
  // this read. A zero EBX removes the first four vendor letters, so neither known text matches.
  facts = readCpuFacts();
  EXPECT_EQ(facts.vendor, tesmor::HardwareInfo::UNKNOWN);
  EXPECT_EQ(facts.name, "Unknown");
}

}  // namespace

/*
 * Fills the session-start record from constants built into the program, host facts and an identity
 * handed in by the caller, and what it reads itself of processor and memory. Unknown texts of the
 * host and an empty identity are left unset, not set to empty. Apart from the adapter list nothing
 * is cleared first, so a reused record would keep old values in those fields.
 */
#include "telemetry/session_start_info.h"

#include <QByteArray>
#include <QUuid>

#include <cstring>
#include <thread>

#include "foundation/paths.h"
#include "win/cpu.h"

// glibc's <sys/sysmacros.h> defines major() and minor() as macros, which would turn
// Version's accessors into device-number arithmetic.
#if defined(major) || defined(minor)
#error "major or minor is a macro here: do not include <sys/sysmacros.h> with the telemetry records"
#endif

namespace tesmor = rirevezora::telemetrics::tesmor;

namespace {

// Spelled out case by case, so the record's vendor numbers need not agree with the adapter codes.
// Any other code, 0 included, becomes UNKNOWN.
tesmor::HardwareInfo::Vendor adapterVendor(int32_t code) {
  switch (code) {
    case 1:
      return tesmor::HardwareInfo::INTEL;
    case 2:
      return tesmor::HardwareInfo::AMD;
    case 3:
      return tesmor::HardwareInfo::NVIDIA;
    default:
      return tesmor::HardwareInfo::UNKNOWN;
  }
}

}  // namespace

CpuFacts readCpuFacts() {
  CpuFacts facts;
  uint32_t regs[4];
  win::cpuid(0, 0, regs);
  // Twelve letters and a closing zero, which strcmp() needs.
  char vendor[13] = {};
  // regs is in the order eax, ebx, ecx, edx, so index 3 is copied before index 2: "Genu", "ineI",
  // "ntel".
  std::memcpy(vendor, &regs[1], 4);  // ebx, edx, ecx spell the vendor text
  std::memcpy(vendor + 4, &regs[3], 4);
  std::memcpy(vendor + 8, &regs[2], 4);
  if (std::strcmp(vendor, "GenuineIntel") == 0)
    facts.vendor = tesmor::HardwareInfo::INTEL;
  else if (std::strcmp(vendor, "AuthenticAMD") == 0)
    facts.vendor = tesmor::HardwareInfo::AMD;

  win::cpuid(0x80000000u, 0, regs);
  // eax returns the highest extended leaf. The brand text takes the three leaves 0x80000002 to
  // 0x80000004, so the last of them must exist before any is read.
  if (regs[0] > 0x80000003u) {
    // Three leaves of 16 bytes and a closing zero, in case the text fills all 48.
    char brand[49] = {};
    for (uint32_t leaf = 0; leaf < 3; ++leaf) {
      win::cpuid(0x80000002u + leaf, 0, regs);
      std::memcpy(brand + 16 * leaf, regs, 16);
    }
    facts.name = QByteArray(brand).trimmed().toStdString();
  }
  if (facts.name.empty()) facts.name = "Unknown";
  return facts;
}

void fillSessionStart(tesmor::EventSessionStart* record, const TelemetryHostFacts& host, bool started,
                      float seconds, const ZUtils::RefString& machineIdentity) {
  // Random on each call, so filling a second record for the same session would give it a different
  // id.
  record->set_session_id(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
  record->set_init_failed(!started);
  record->set_init_time_sec(seconds);

  tesmor::Version* version = record->mutable_version();
  version->set_as_text(kProgramVersionText);
  version->set_major(kProgramVersionMajor);
  version->set_minor(kProgramVersionMinor);
  version->set_patch(kProgramVersionPatch);
  version->set_build(kProgramVersionBuild);
  const char* revision = kProgramSourceRevision;
  // Skips only a leading "x": "x0red5e60" is sent as "0red5e60", and a revision without one goes
  // out whole.
  version->set_hash(revision[0] == 'x' ? revision + 1 : revision);

  tesmor::SoftwareInfo* software = record->mutable_software();
  if (!host.windowsVersion.empty()) software->set_os_ver(host.windowsVersion);
  if (!host.nvidiaDriverVersion.empty()) software->set_nv_driver_ver(host.nvidiaDriverVersion);

  tesmor::HardwareInfo* hardware = record->mutable_hardware();
  // Divided as a float to keep fractions: 16384 MB gives 16, 24064 MB gives 23.5.
  hardware->set_cpu_ram_gb(static_cast<float>(ZUtils::getTotalPhysicalMemoryMB()) / 1024.0f);
  CpuFacts cpu = readCpuFacts();
  hardware->set_cpu_vendor(cpu.vendor);
  hardware->set_cpu_name(cpu.name);
  // The standard library may answer 0 here when the number of threads cannot be told.
  hardware->set_cpu_threads(std::thread::hardware_concurrency());
  // Adapters are appended below, so a record filled twice would otherwise list them twice.
  hardware->clear_gpus();
  for (const TelemetryAdapter& adapter : host.adapters) {
    tesmor::HardwareInfo::GPU* gpu = hardware->add_gpus();
    gpu->set_vendor(adapterVendor(adapter.vendor));
    if (!adapter.description.empty()) gpu->set_name(adapter.description);
    gpu->set_vram_gb(adapter.videoMemoryGb);
    gpu->set_compatible(adapter.rayTracing);
    gpu->set_enabled(adapter.inUse);
  }

  if (machineIdentity.length() > 0) record->set_machine_id(machineIdentity.c_str());
}

/*
 * Turns the gathered machine facts into a version text and, when a minimum is missed, an error
 * text. The system check stands alone; the two driver queries share one reader of the tool
 * versions and one check of the software device. Nothing here clears the error, so a caller passes
 * an empty one to learn the result of a single check. The kept driver answer is shared by the
 * whole process and guarded by a mutex.
 */
#include "app/requirements.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "foundation/log.h"

namespace {

// The result is cut to 511 characters. The values go straight into a C variadic call, so strings
// must be passed as c_str() and each type must match its conversion.
std::string format(const char* pattern, auto... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

// The build number as a decimal integer, as atoi reads it: digits up to the first other
// character, 0 for none.
long leadingNumber(const std::string& text) {
  long v = 0;
  for (char c : text) {
    // The bound is tested before multiplying, so v stays below about 1,000,000,010 and fits even a
    // 32-bit long.
    if (c < '0' || c > '9' || v > 100000000) break;
    v = v * 10 + (c - '0');
  }
  return v;
}

struct DriverAnswer {
  std::string text;
  bool tooOld = false;
  std::string message;
};

DriverAnswer readDriverVersion(const SystemFacts& facts) {
  DriverAnswer answer;
  const FileVersion none;
  const FileVersion& first = facts.driverTools[0] ? *facts.driverTools[0] : none;
  const FileVersion& second = facts.driverTools[1] ? *facts.driverTools[1] : none;
  // A missing tool and a file without version information look alike here: both have 0 in the
  // first place. The answer stays empty and not too old, so a missing driver alone stops nothing.
  if (first.part[0] == 0 && second.part[0] == 0) {
    logMessage("Failed to find nvidia-smi for driver version.");
    return answer;
  }
  // The newer of the two versions as a whole: a place-by-place test would take a
  // mixture of the two for newer.
  const FileVersion& v = second.number() > first.number() ? second : first;
  logMessage("NVIDIA driver version %d.%d.%d.%d detected.", v.part[0], v.part[1], v.part[2], v.part[3]);
  // The driver number is the last digit of part 3 followed by part 4: 27.21.14.1899 gives 4 * 100
  // + 18 = 418 and 99, so "418.99".
  const int major = (v.part[2] % 10) * 100 + v.part[3] / 100;
  const int minor = v.part[3] % 100;
  answer.tooOld = v.part[2] < 14 || (v.part[2] == 14 && v.part[3] < 1900);
  if (answer.tooOld)
    answer.message = format("NVIDIA driver %d.%02d is too old. Minimum required version is 419.", major, minor);
  answer.text = format("%d.%02d", major, minor);
  return answer;
}

// The software device stands where the display driver is: its library must be at least
// the version the program was built against.
void checkDeviceVersion(const SystemFacts& facts, std::string& error) {
  // A driver error already present wins, so the user sees one reason. Versions hold the major
  // number in the upper 16 bits, which makes the plain comparison order them.
  if (!error.empty() || facts.deviceVersion >= facts.requiredDeviceVersion) return;
  error = format("The software device library is version %u.%u; this program needs %u.%u or newer.",
                 facts.deviceVersion >> 16, facts.deviceVersion & 0xFFFF, facts.requiredDeviceVersion >> 16,
                 facts.requiredDeviceVersion & 0xFFFF);
}

std::mutex cacheMutex;
std::optional<DriverAnswer> cached;

}  // namespace

std::string checkSystem(const SystemFacts& facts, std::string& error) {
  if (facts.physicalMemory) logMessage("System memory: %.2f GB", double(facts.physicalMemory) / double(1u << 30));
  if (!facts.windows) {
    if (facts.kernelRelease.empty()) {
      logMessage("Failed to read Windows version");
      return {};
    }
    logMessage("Kernel release is %s.", facts.kernelRelease.c_str());
    return facts.kernelRelease;
  }
  const WindowsVersion& w = *facts.windows;
  const std::string text = format("%d.%d.%s", int(w.major), int(w.minor), w.build.c_str());
  logMessage("Windows version is %s.", text.c_str());
  if (w.major < 10 || leadingNumber(w.build) < 17763)
    error = format("Windows version is %s.\n%s", text.c_str(),
                   "Minimum required Windows 10 version is build 17763 (update 1809)!");
  return text;
}

std::string queryNvidiaDriverVersion(const SystemFacts& facts, std::string& error) {
  DriverAnswer answer = readDriverVersion(facts);
  if (answer.tooOld) error = answer.message;
  checkDeviceVersion(facts, error);
  return answer.text;
}

std::string cachedNvidiaDriverVersion(const SystemFacts& facts, std::string& error) {
  std::lock_guard lock(cacheMutex);
  // Only the driver answer is kept; the device check below uses the facts of the present call.
  if (!cached) cached = readDriverVersion(facts);
  if (cached->tooOld) error = cached->message;
  checkDeviceVersion(facts, error);
  return cached->text;
}

void forgetCachedDriverVersion() {
  std::lock_guard lock(cacheMutex);
  cached.reset();
}

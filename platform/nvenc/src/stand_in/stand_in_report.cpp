/*
 * Keeps one report and one hold flag for the whole process, shared by all sessions; the report is
 * read and changed under a mutex, the flag is atomic.
 */
#include "stand_in_report.h"

#include <atomic>
#include <mutex>

namespace nvenc_stand_in {
namespace {

std::mutex reportMutex;
NvencStandInReport report{};
std::atomic<bool> held{false};

}  // namespace

// `change` must not call updateReport again: the mutex is not recursive.
void updateReport(const std::function<void(NvencStandInReport&)>& change) {
  std::lock_guard lock(reportMutex);
  change(report);
}

bool outputHeld() {
  return held.load();
}

}  // namespace nvenc_stand_in

extern "C" {

__attribute__((visibility("default"))) void NvEncStandInGetReport(NvencStandInReport* out) {
  if (!out) return;
  nvenc_stand_in::updateReport([out](NvencStandInReport& r) { *out = r; });
}

__attribute__((visibility("default"))) void NvEncStandInHoldOutput(int hold) {
  nvenc_stand_in::held = hold != 0;
}
}

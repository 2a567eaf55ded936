/*
 * Turns the listed adapters into the ordered set of GPUs to use. Each adapter yields an info
 * record, but just the NVIDIA ones become candidates; these are sorted, narrowed to the requested
 * ones if at least one matched, then tried in order through the tester. The tester holds a device
 * once creation succeeds, so each path past that point ends in use or release. Trials go on after
 * the choice is complete, because the compatible flag is filled from them.
 */
#include "app/adapter_choice.h"

#include <algorithm>

#include "foundation/log.h"

namespace {

struct Candidate {
  uint32_t adapter = 0;
  uint64_t memory = 0;
  bool rtx = false;
  // The first position of the adapter on the requested list, -1 when absent.
  int listPosition = -1;
  // Index of this adapter's record in infos. It is taken right after the push, so it stays correct
  // even if the caller's vector was not empty.
  int info = 0;
};

}  // namespace

int vendorOf(uint32_t vendorId) {
  switch (vendorId) {
    case 0x8086: return 1;
    case 0x1002:
    case 0x1022: return 2;
    case 0x10DE: return 3;
    default: return 0;
  }
}

bool isLaptop(const SystemFacts& facts) {
  return facts.batteryFlag && *facts.batteryFlag != 128 && *facts.batteryFlag != 255;
}

std::vector<uint32_t> chooseAdapters(const std::vector<AdapterFacts>& adapters, const std::vector<int>& requested,
                                     bool laptop, AdapterTester& tester, std::vector<DeviceInfo>& infos) {
  std::vector<Candidate> candidates;
  bool anyRtx = false;
  int listed = 0;
  for (size_t i = 0; i < adapters.size(); ++i) {
    const AdapterFacts& a = adapters[i];
    const std::string name = a.description.substr(0, 127);
    logMessage("Device #%d: %s, %d MB (DevId=0x%X, SubSysId=0x%X)", int(i), name.c_str(),
               int(a.dedicatedVideoMemory >> 20), a.deviceId, a.subsystemId);
    infos.push_back({vendorOf(a.vendorId), name, float(double(a.dedicatedVideoMemory) / double(1u << 30)), false,
                     false});
    if (a.vendorId != 0x10DE) continue;
    Candidate c;
    c.adapter = uint32_t(i);
    c.memory = a.dedicatedVideoMemory;
    // Searches the full description, not the name cut to 127 characters.
    c.rtx = a.description.find("RTX") != std::string::npos;
    const auto at = std::find(requested.begin(), requested.end(), int(i));
    // A number given twice counts at its first place: with the list 1, 0, 1 adapter 1 gets
    // position 0.
    c.listPosition = at == requested.end() ? -1 : int(at - requested.begin());
    c.info = int(infos.size()) - 1;
    anyRtx = anyRtx || c.rtx;
    if (c.listPosition >= 0) ++listed;
    candidates.push_back(c);
  }
  // The sort must be stable so that equal candidates keep the enumeration order: two 4 GB adapters
  // without RTX stay 0, 1.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    const bool aListed = a.listPosition >= 0, bListed = b.listPosition >= 0;
    if (aListed != bListed) return aListed;
    if (aListed) return a.listPosition < b.listPosition;
    if (a.rtx != b.rtx) return a.rtx;
    return a.memory > b.memory;
  });
  if (listed > 0)
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [](const Candidate& c) { return c.listPosition < 0; }),
                     candidates.end());

  std::vector<uint32_t> chosen;
  uint32_t nodes = 0;
  bool done = false;
  for (const Candidate& c : candidates) {
    const CandidateTrial trial = tester.test(c.adapter);
    if (trial.outcome == CandidateTrial::kAdapterFailed) {
      logMessage("Unexpected EnumAdapters failure for device #%d (0x%X).", int(c.adapter), trial.code);
      continue;
    }
    if (trial.outcome == CandidateTrial::kDeviceFailed) {
      logMessage("Can't use device #%d (0x%X). Skipping.", int(c.adapter), trial.code);
      continue;
    }
    if (trial.outcome == CandidateTrial::kNoRaytracing) {
      logMessage("Can't use device #%d - no raytracing support (0x%X). Skipping.", int(c.adapter), trial.code);
      tester.release(c.adapter);
      continue;
    }
    infos[size_t(c.info)].compatible = true;
    // anyRtx comes from the descriptions, before any device is tested. An explicit list switches
    // this rule off, so a listed GTX can be used beside an RTX.
    if (done || (listed == 0 && anyRtx && !c.rtx)) {
      tester.release(c.adapter);
      continue;
    }
    infos[size_t(c.info)].enabled = true;
    tester.use(c.adapter);
    chosen.push_back(c.adapter);
    // Counts no more than what is left of the two-node budget: with one node taken, a two-node
    // adapter counts as 1 and the total stops at 2.
    const uint32_t counted = std::min(trial.nodeCount, 2u - nodes);
    nodes += counted;
    logMessage("Using device #%d [%d node%c].", int(c.adapter), int(counted), counted > 1 ? 's' : ' ');
    if (nodes >= 2) done = true;
    if (laptop) {
      if (candidates.size() > 1)
        logMessage("Ignoring additional devices due to hardware issues with external + internal GPU on laptops.");
      done = true;
    }
  }
  return chosen;
}

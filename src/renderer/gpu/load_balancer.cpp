/*
 * Turns measured frame times into a number of image rows for each device. record fills a ring of
 * five frames; once it is full, update derives each device's speed, makes room for device 0's
 * gathering work and rounds the result to whole rows. A changed split clears the ring, so the next
 * one is measured afresh, and applyShares hands the shares to the devices. A valid forced split,
 * read in the constructor, turns recording off, so update then leaves it alone.
 */
#include "renderer/gpu/load_balancer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/log.h"
#include "foundation/text_split.h"
#include "renderer/gpu/device.h"

namespace zedx {
namespace {

// A positive decimal integer that fits an int, nothing else.
bool parseShare(const char* text, int* share) {
  if (!text || !*text) return false;
  long long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Tested after each digit, so a long string is refused before value can overflow.
    if (value > 1 << 20) return false;
  }
  if (value < 1) return false;
  *share = int(value);
  return true;
}

}  // namespace

LoadBalancer::LoadBalancer(int deviceCount) : deviceCount_(deviceCount) {
  // A single device gets no entries, which makes share() return 0 and update() return false.
  if (deviceCount_ > 1) {
    entries_.setCount(deviceCount_);
    for (Entry& e : entries_) e = Entry{};
  }
  readForcedSplit();
}

void LoadBalancer::readForcedSplit() {
  const char* value = std::getenv("ZEDX_FORCE_LOAD_BALANCE");
  if (!value) return;
  ZUtils::StringTable pieces;
  int count = ZUtils::splitString(value, ';', pieces, 0);
  if (count != deviceCount_ || entries_.count() == 0) {
    logMessage(
        "Warning: ZEDX_FORCE_LOAD_BALANCE \"%s\" ignored: it needs one share for each of the %d devices",
        value, deviceCount_);
    return;
  }
  // Parsed into a local table first, so a bad later piece leaves the default shares untouched.
  ZE::Table<int> shares;
  shares.setCount(count);
  for (int i = 0; i < count; ++i)
    if (!parseShare(pieces[i].c_str(), &shares[i])) {
      // A share of 0 or less would leave the row walk without an end.
      logMessage("Warning: ZEDX_FORCE_LOAD_BALANCE \"%s\" ignored: every share must be a positive integer",
                 value);
      return;
    }
  forced_ = true;
  for (int i = 0; i < count; ++i) entries_[i].share = shares[i];
}

void LoadBalancer::record(const uint64_t* deviceTimes, uint64_t postTime, uint64_t copyTime) {
  if (forced_) return;
  for (int i = 0; i < entries_.count(); ++i) entries_[i].gpuTime[ringPosition_] = deviceTimes[i];
  postTime_[ringPosition_] = postTime;
  copyTime_[ringPosition_] = copyTime;
  recordedFrames_ = std::min(recordedFrames_ + 1, kFrames);
  ringPosition_ = (ringPosition_ + 1) % kFrames;
}

void LoadBalancer::resetHistory() {
  ringPosition_ = 0;
  recordedFrames_ = 0;
}

bool LoadBalancer::update() {
  const int n = entries_.count();
  if (recordedFrames_ < kFrames || n < 2) return false;
  const double rows = 8.0 * n;
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    uint64_t t = 0;
    for (int f = 0; f < kFrames; ++f) t += entries_[i].gpuTime[f] + (i == 0 ? postTime_[f] : 0);
    if (t == 0) return false;  // no speed can be measured from a zero time
    // Rows per second: 8 rows in 3000 microseconds per frame give 8 x 5 x 1000000 / 15000 =
    // 2666.7.
    entries_[i].work = double(entries_[i].share) * kFrames * 1000000.0 / double(t);
    total += entries_[i].work;
  }
  uint64_t copy = 0;
  for (int f = 0; f < kFrames; ++f) copy += copyTime_[f];
  // The rows device 0 could render in the average gathering time, at most 8: 2 ms at 2666.7 rows
  // per second is 5.33, rounded up to 6.
  double compensation = std::min(8.0, std::ceil(double(copy) / 5000000.0 * entries_[0].work));
  if (compensation > entries_[0].work / total * rows) {
    // Raises device 0's speed, not its share, so the others still divide the rest by speed. With
    // speeds 2666.7 and 8000 it becomes 4000.7, and 16 x 4000.7 / 12000.7 rounds to 5 rows.
    double raised = total / rows * (compensation + 0.001);
    total += raised - entries_[0].work;
    entries_[0].work = raised;
  }
  ZE::Table<int> shares;
  shares.setCount(n);
  int used = 0;
  for (int i = 0; i + 1 < n; ++i) {
    shares[i] = std::max(2, int(std::floor(rows * entries_[i].work / total + 0.5)));
    used += shares[i];
  }
  // May be below 2 or negative, because the minimum of 2 rows and the rounding can use up the
  // cycle.
  int rest = int(rows) - used;
  if (rest >= 2) {
    shares[n - 1] = rest;
  } else {
    // The last device keeps 2 rows; device N-2 gives the rows back, down to 2 rows of
    // its own, and the largest shares give what it cannot, so that no share ends
    // below 2 and the cycle keeps its 8 x N rows.
    shares[n - 1] = 2;
    int excess = 2 - rest;
    // For speeds 100 : 1 : 1 the shares start as 24, 2 and 2, an excess of 4. Device 1 can give
    // nothing, so device 0 gives all 4 and ends at 20.
    for (int giver = n - 2; excess > 0;) {
      int taken = std::min(excess, shares[giver] - 2);
      shares[giver] -= taken;
      excess -= taken;
      giver = int(std::max_element(shares.begin(), shares.begin() + (n - 1)) - shares.begin());
    }
  }
  bool changed = false;
  for (int i = 0; i < n; ++i)
    if (shares[i] != entries_[i].share) {
      entries_[i].share = shares[i];
      changed = true;
    }
  // The recorded times belong to the old shares, and update multiplies them by the current ones,
  // so mixing the two would give wrong speeds.
  if (changed) resetHistory();
  return changed;
}

void LoadBalancer::applyShares(const ZE::Table<Device*>& devices) const {
  for (int i = 0; i < devices.count(); ++i) devices[i]->rowShare = share(i);
}

}  // namespace zedx

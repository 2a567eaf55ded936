#pragma once
// Splits each cycle of 8 x N image rows between N devices by their measured speed over
// the last five frames, giving the primary device room for the time it spends
// gathering the others' rows. ZEDX_FORCE_LOAD_BALANCE ("4;12") fixes the split.

#include <cstdint>

#include "foundation/table.h"

namespace zedx {

class Device;

class LoadBalancer {
 public:
  static constexpr int kFrames = 5;

  struct Entry {
    uint64_t gpuTime[kFrames] = {};  // microseconds
    double work = 0.0;
    int share = 8;  // rows per cycle
  };

  explicit LoadBalancer(int deviceCount);

  // One frame's measurements, in microseconds: each device's GPU time, device 0's
  // post-processing time and the row-gathering time.
  void record(const uint64_t* deviceTimes, uint64_t postTime, uint64_t copyTime);
  // Computes a new split from five recorded frames; true when a share changed.
  bool update();
  // Forgets the recorded frames (the scene's resources were rebound).
  void resetHistory();
  // Copies every share to its device (0 with a single device).
  void applyShares(const ZE::Table<Device*>& devices) const;

  bool forced() const { return forced_; }
  int deviceCount() const { return deviceCount_; }
  int recordedFrames() const { return recordedFrames_; }
  int share(int device) const { return entries_.count() ? entries_[device].share : 0; }

 private:
  void readForcedSplit();

  int deviceCount_;
  bool forced_ = false;
  int ringPosition_ = 0;
  int recordedFrames_ = 0;
  uint64_t postTime_[kFrames] = {};
  uint64_t copyTime_[kFrames] = {};
  ZE::Table<Entry> entries_;
};

}  // namespace zedx

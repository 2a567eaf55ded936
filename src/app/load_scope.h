// Counts a scene or document load for its lifetime: requests that the load's progress
// pumps out of the event queue see the depth and wait until it is back to zero.
#pragma once

#include <cstdint>

class LoadScope {
 public:
  explicit LoadScope(int32_t& depth) : depth_(depth) { ++depth_; }
  ~LoadScope() { --depth_; }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  int32_t& depth_;
};

// What the status line shows of the renderer, filled by the application's frame step.
#pragma once

#include <cstdint>

struct StatusFigures {
  static constexpr int kMaxDevices = 8;

  int32_t samples = 1;           // accumulated for the current image
  float fps = 0.0f;              // frames per second
  float renderTime = 0.0f;       // of the current image, seconds
  float postProcessTime = 0.0f;  // of the last post-processing pass, milliseconds
  // The primary device's video memory, bytes.
  uint64_t memoryUsed = 0;
  uint64_t memoryBudget = 0;
  uint64_t memoryTotal = 0;
  int32_t blasCount = 0;
  int32_t deviceCount = 0;
  int32_t deviceBalance[kMaxDevices] = {};
};

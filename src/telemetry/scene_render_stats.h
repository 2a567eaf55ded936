// Frame statistics of the open scene, behind the rates and the dominant resolution
// of the scene-end record. Frame times are in microseconds; a median frame time is
// kept per window of frames that adds up to more than one second.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tesmor.pb.h"

struct SceneRenderStats {
  static constexpr int32_t kResetMinFrameTime = 100000000;
  static constexpr int64_t kWindowMicroseconds = 1000000;

  float lastVram = 0;  // units of 2^30 bytes
  float maxVram = 0;
  int32_t lastFrameTime = 0;
  int32_t minFrameTime = kResetMinFrameTime;
  int32_t maxFrameTime = 0;
  uint64_t frameTimeSum = 0;
  int32_t frames = 0;
  // Wider than a frame time, so that one long frame on top of a nearly full window
  // cannot overflow it.
  int64_t windowSum = 0;
  std::vector<int32_t> window;
  std::vector<int32_t> medians;
  std::map<int64_t, int32_t> timePerResolution;  // key: width << 32 | height

  void addFrame(int32_t frameTime, float vram, int32_t width, int32_t height);
  void reset();

  static int64_t resolutionKey(int32_t width, int32_t height);
};

// Seconds as the records count them: whole seconds elapsed, plus one.
uint32_t telemetryDurationSeconds(int64_t milliseconds);

// Sets the frame rates, their median, the largest graphics memory and the dominant
// resolution of the scene-end record. Every rate is 0 when no frame was drawn.
void fillSceneEndStatistics(const SceneRenderStats& stats,
                            rirevezora::telemetrics::tesmor::EventSceneEnd* record);

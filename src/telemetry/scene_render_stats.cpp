/*
 * Collects the frames of a scene and turns them into the scene-end record's rates. addFrame()
 * keeps sums, extremes, a frame count per size and a median per window; fillSceneEndStatistics()
 * only reads that state. reset() belongs between scenes, or their numbers mix.
 */
#include "telemetry/scene_render_stats.h"

#include <algorithm>

void SceneRenderStats::addFrame(int32_t frameTime, float vram, int32_t width, int32_t height) {
  frameTimeSum += static_cast<uint64_t>(static_cast<int64_t>(frameTime));
  lastVram = vram;
  lastFrameTime = frameTime;
  minFrameTime = std::min(minFrameTime, frameTime);
  maxFrameTime = std::max(maxFrameTime, frameTime);
  maxVram = std::max(maxVram, vram);

  window.push_back(frameTime);
  windowSum += frameTime;
  // The frame that passes the limit still belongs to the window it closes. 100 frames of 10000 add
  // up to exactly 1000000 and leave it open; the 101st closes it.
  if (windowSum > kWindowMicroseconds) {
    std::sort(window.begin(), window.end());
    medians.push_back(window[window.size() / 2]);
    window.clear();
    windowSum = 0;
  }

  // Counts frames, not microseconds, so the share in the record is a share of frames.
  ++timePerResolution[resolutionKey(width, height)];
  ++frames;
}

void SceneRenderStats::reset() {
  lastVram = maxVram = 0;
  lastFrameTime = 0;
  minFrameTime = kResetMinFrameTime;
  maxFrameTime = 0;
  frameTimeSum = 0;
  frames = 0;
  windowSum = 0;
  window.clear();
  medians.clear();
  timePerResolution.clear();
}

int64_t SceneRenderStats::resolutionKey(int32_t width, int32_t height) {
  // Going through uint32_t keeps a negative height from spreading its sign into the width's half.
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) |
                              static_cast<uint32_t>(height));
}

uint32_t telemetryDurationSeconds(int64_t milliseconds) {
  return static_cast<uint32_t>(milliseconds / 1000 + 1);
}

namespace {

// Frames per second for a frame time; 0 for a zero time, as for no frame at all.
float rate(float frameTime) {
  return frameTime != 0.0f ? 1000000.0f / frameTime : 0.0f;
}

}  // namespace

void fillSceneEndStatistics(const SceneRenderStats& stats,
                            rirevezora::telemetrics::tesmor::EventSceneEnd* record) {
  const bool drawn = stats.frames > 0;
  record->set_fps_min(rate(static_cast<float>(stats.maxFrameTime)));
  // Without a frame the minimum still holds kResetMinFrameTime, which would come out as 0.01
  // frames per second. The maximum starts at 0, which rate() already turns into 0.
  record->set_fps_max(drawn ? rate(static_cast<float>(stats.minFrameTime)) : 0.0f);
  // Frames over total time, not a mean of the rates: 4 frames in 120000 microseconds give 33.3.
  record->set_fps_avg(stats.frameTimeSum != 0 ? static_cast<float>(stats.frames) *
                                                    (1000000.0f / static_cast<float>(stats.frameTimeSum))
                                              : 0.0f);
  float median = 0;
  if (!stats.medians.empty()) {
    // Sorted in a copy, as stats is const here. With an even count, index size / 2 is the upper of
    // the two middle values.
    std::vector<int32_t> sorted = stats.medians;
    std::sort(sorted.begin(), sorted.end());
    median = rate(static_cast<float>(sorted[sorted.size() / 2]));
  }
  record->set_fps_median(median);
  record->set_vram_gb_max(stats.maxVram);

  auto* dominant = record->mutable_dominant_res();
  if (!drawn) {
    dominant->set_width(0);
    dominant->set_height(0);
    dominant->set_relative_time(1.0f);
    return;
  }
  int64_t bestKey = 0;
  // Starts below any count, so the first size is taken even before there is one to compare with.
  int32_t bestCount = -1;
  for (const auto& [key, count] : stats.timePerResolution) {
    if (count > bestCount) {  // ties keep the smaller key: smaller width, then height
      bestKey = key;
      bestCount = count;
    }
  }
  const uint64_t bits = static_cast<uint64_t>(bestKey);
  dominant->set_width(static_cast<uint32_t>(bits >> 32));
  dominant->set_height(static_cast<uint32_t>(bits & 0xFFFFFFFFu));
  dominant->set_relative_time(static_cast<float>(bestCount) / static_cast<float>(stats.frames));
}

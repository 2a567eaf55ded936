/*
 * Feeds made-up frames into the statistics and compares the scene-end record with rates worked out
 * from the frame times. The table runs whole scenes; the tests after it look at the median of
 * medians, at what reset() clears and at the rounding of durations. Frames in the table share one
 * graphics memory value, so a single expectation serves the rows that draw.
 */
#include "telemetry/scene_render_stats.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// A run of equal frames. The order of runs matters for the medians, as windows fill in the order
// the frames arrive.
struct Frames {
  int count;
  int32_t time;
  int32_t width;
  int32_t height;
};

// The lowest rate comes from the longest frame: in the first tie row 40000 microseconds give 25
// and 20000 give 50.
struct Expected {
  float fpsMin, fpsMax, fpsAvg, fpsMedian;
  uint32_t width, height;
  float relativeTime;
};

// In the last row the window sum reaches 999999 + 2147483647, more than 32 bits signed can hold.
// That window has two frames, and index 2 / 2 picks the longer one as its median.
TEST(SceneRenderStats, SceneEndStatistics) {
  struct Case {
    const char* what;
    std::vector<Frames> frames;
    Expected expected;
  } cases[] = {
      {"no frame drawn: every rate 0, no resolution, all of the time", {}, {0, 0, 0, 0, 0, 0, 1.0f}},
      {"101 frames of 10 ms: the 101st closes the first window (sum over 1 s)",
       {{101, 10000, 1920, 1080}},
       {100, 100, 100, 100, 1920, 1080, 1.0f}},
      {"100 frames of 10 ms fill exactly one second: no median yet",
       {{100, 10000, 1920, 1080}},
       {100, 100, 100, 0, 1920, 1080, 1.0f}},
      {"a tie goes to the smaller width",
       {{2, 20000, 1920, 1080}, {2, 40000, 1280, 720}},
       {25, 50, 1000000.0f / 30000.0f, 0, 1280, 720, 0.5f}},
      {"a tie at one width goes to the smaller height",
       {{3, 10000, 800, 600}, {3, 10000, 800, 450}, {1, 10000, 640, 480}},
       {100, 100, 100, 0, 800, 450, 3.0f / 7.0f}},
      {"a long frame on a nearly full window does not overflow the window sum",
       {{1, 999999, 64, 64}, {1, INT_MAX, 64, 64}},
       {1000000.0f / INT_MAX, 1000000.0f / 999999.0f, 2.0f * (1000000.0f / (999999.0f + INT_MAX)),
        1000000.0f / INT_MAX, 64, 64, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneRenderStats stats;
    // Rows start from what reset() leaves, while the median test below starts from the members'
    // initial values.
    stats.reset();
    for (const Frames& f : c.frames)
      for (int i = 0; i < f.count; ++i) stats.addFrame(f.time, 0.25f, f.width, f.height);
    rirevezora::telemetrics::tesmor::EventSceneEnd record;
    fillSceneEndStatistics(stats, &record);
    // The expected rates are computed in another order of operations than the code's, so the
    // comparison allows for a few units of float rounding.
    EXPECT_FLOAT_EQ(record.fps_min(), c.expected.fpsMin);
    EXPECT_FLOAT_EQ(record.fps_max(), c.expected.fpsMax);
    EXPECT_FLOAT_EQ(record.fps_avg(), c.expected.fpsAvg);
    EXPECT_FLOAT_EQ(record.fps_median(), c.expected.fpsMedian);
    EXPECT_EQ(record.dominant_res().width(), c.expected.width);
    EXPECT_EQ(record.dominant_res().height(), c.expected.height);
    EXPECT_FLOAT_EQ(record.dominant_res().relative_time(), c.expected.relativeTime);
    EXPECT_FLOAT_EQ(record.vram_gb_max(), c.frames.empty() ? 0.0f : 0.25f);
  }
}

// A window of one frame has that frame as its median. The times arrive unsorted, so 3000000 is
// found at index 2 only after the medians are sorted.
TEST(SceneRenderStats, MedianOfTheWindowMediansTakesTheUpperMiddle) {
  SceneRenderStats stats;
  // Each frame is over a second, so each closes a window of its own.
  for (int32_t t : {1000001, 3000000, 2000000, 4000000}) stats.addFrame(t, 0, 1, 1);
  ASSERT_EQ(stats.medians.size(), 4u);
  rirevezora::telemetrics::tesmor::EventSceneEnd record;
  fillSceneEndStatistics(stats, &record);
  EXPECT_FLOAT_EQ(record.fps_median(), 1000000.0f / 3000000.0f);  // sorted, index 4 / 2
}

TEST(SceneRenderStats, ResetForgetsTheLastScene) {
  SceneRenderStats stats;
  // 101 of the 150 frames close a window and 49 stay in the next, so reset() has both a median and
  // a part-filled window to clear.
  for (int i = 0; i < 150; ++i) stats.addFrame(10000, 2.0f, 1280, 720);
  stats.reset();
  EXPECT_EQ(stats.frames, 0);
  EXPECT_EQ(stats.minFrameTime, SceneRenderStats::kResetMinFrameTime);
  EXPECT_TRUE(stats.window.empty() && stats.medians.empty() && stats.timePerResolution.empty());
  EXPECT_EQ(stats.windowSum, 0);
  EXPECT_EQ(stats.maxVram, 0.0f);
}

// The division drops the fraction before one is added: 999 gives 0 + 1, while 1000 already gives 1
// + 1.
TEST(SceneRenderStats, DurationsCountWholeSecondsPlusOne) {
  struct Case {
    int64_t milliseconds;
    uint32_t seconds;
  } cases[] = {{0, 1}, {400, 1}, {999, 1}, {1000, 2}, {61500, 62}};
  for (const Case& c : cases)
    EXPECT_EQ(telemetryDurationSeconds(c.milliseconds), c.seconds) << c.milliseconds;
}

}  // namespace

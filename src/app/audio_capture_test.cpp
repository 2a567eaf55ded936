// The audio backends as the capture picks them: the environment's choice, PortAudio's
// answer on a machine without an input (CI), and the sine stand-in's pacing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/audio_capture.h"
#include "app/fake_audio_backend.h"
#include "app/portaudio_backend.h"

namespace {

// The cast to the concrete class shows which backend was picked; the second half covers the
// variable being unset.
TEST(AudioBackendTest, TheEnvironmentPicksTheSineStandIn) {
  setenv("PROSKET_AUDIO_BACKEND", "fake", 1);
  auto fake = makeAudioBackend();
  EXPECT_NE(dynamic_cast<FakeAudioBackend*>(fake.get()), nullptr);
  EXPECT_TRUE(fake->probe());
  unsetenv("PROSKET_AUDIO_BACKEND");
  auto real = makeAudioBackend();
  EXPECT_NE(dynamic_cast<PortAudioBackend*>(real.get()), nullptr);
}

// Skipped where an input can be opened, since start could then succeed.
TEST(AudioBackendTest, PortAudioWithoutAnInputStartsNothing) {
  PortAudioBackend backend;
  if (backend.probe()) GTEST_SKIP() << "this machine has an audio input";
  std::atomic<int> blocks{0};
  EXPECT_FALSE(backend.start([&](const int16_t*, uint32_t) { ++blocks; }));
  // stop has to cope with a start that failed.
  backend.stop();
  EXPECT_EQ(blocks.load(), 0);
  // AudioCapture::probe goes through makeAudioBackend, so a leftover "fake" would give the sine
  // generator's answer.
  unsetenv("PROSKET_AUDIO_BACKEND");
  EXPECT_FALSE(AudioCapture::probe());
}

TEST(AudioBackendTest, ThePacedStandInDeliversInRealTimeAndStopsAtOnce) {
  FakeAudioBackend backend;
  std::atomic<uint64_t> frames{0};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(backend.start([&](const int16_t*, uint32_t n) { frames += n; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  backend.stop();
  // Read after stop, so it covers the whole time blocks could arrive, however long the sleep
  // overran.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const uint64_t delivered = frames.load();
  // Never ahead of the clock by more than the block being delivered.
  EXPECT_GE(delivered, 480u);
  // For 100 ms elapsed this allows 4800 + 480 = 5280 frames.
  EXPECT_LE(delivered, uint64_t(std::chrono::duration<double>(elapsed).count() * 48000) + 480u);
  // Long enough for 1440 more frames, so a generator still running would change the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(frames.load(), delivered);
}

// Backend and callback are both given, which leaves the null encoder as the only reason to refuse.
TEST(AudioCaptureTest, StartNeedsAnEncoder) {
  AudioCapture capture(std::make_unique<FakeAudioBackend>(480, 960), [](void*, const uint8_t*, uint32_t, uint32_t) {},
                       nullptr, nullptr);
  EXPECT_FALSE(capture.start());
}

}  // namespace

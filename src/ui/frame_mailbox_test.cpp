/*
 * Hands numbered, single-coloured frames to a FrameMailbox and reads the number back from what is
 * taken out. Since a frame has the same four bytes in each pixel, a mix of two hand-overs or a
 * stray padding byte shows up as -1. One test runs two presenting threads against a reader; the
 * others step through the repaint requests and the refused input on a single thread.
 */
#include "ui/frame_mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// A packed row is 64 * 4 = 256 bytes and a packed frame 8192.
constexpr int frameWidth = 64;
constexpr int frameHeight = 32;

// Frame k is one solid colour of its own: its number in the R, G and B bytes.
std::vector<std::uint8_t> solidFrame(std::uint32_t k, int rowPitch = frameWidth * 4) {
  // The filler stays in the padding when rowPitch is larger than a row, so padding copied by
  // mistake differs from the opaque pixels.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowPitch) * frameHeight, 0xEE);
  for (int y = 0; y < frameHeight; ++y) {
    for (int x = 0; x < frameWidth; ++x) {
      std::uint8_t* p = bytes.data() + static_cast<std::size_t>(y) * rowPitch + x * 4;
      // Lowest byte first: 4242 is 146 + 16 * 256, giving the bytes 146, 16, 0. Numbers need to
      // stay below 2^24 to be read back whole.
      p[0] = static_cast<std::uint8_t>(k);
      p[1] = static_cast<std::uint8_t>(k >> 8);
      p[2] = static_cast<std::uint8_t>(k >> 16);
      p[3] = 255;
    }
  }
  return bytes;
}

// The frame's number when every pixel carries the same one, else -1.
long wholeFrameNumber(const FramePixels& frame) {
  if (frame.width != frameWidth || frame.height != frameHeight) return -1;
  // The exact size also proves that the rows arrived without padding, and makes reading the first
  // pixel valid.
  if (frame.bytes.size() != static_cast<std::size_t>(frameWidth) * frameHeight * 4) return -1;
  const std::uint8_t* first = frame.bytes.data();
  for (std::size_t i = 4; i < frame.bytes.size(); i += 4) {
    for (int c = 0; c < 4; ++c) {
      if (frame.bytes[i + c] != first[c]) return -1;
    }
  }
  return first[0] | (first[1] << 8) | (first[2] << 16);
}

TEST(FrameMailbox, TwoPresentersAndAReaderOnlyEverSeeWholeFrames) {
  FrameMailbox mailbox;
  std::atomic<int> requests{0};
  // Runs on either presenting thread with the mailbox's lock held, so it must not call back into
  // the mailbox. The count is read after the joins, which is why relaxed order is enough.
  mailbox.setRepaintRequest([&] { requests.fetch_add(1, std::memory_order_relaxed); });

  constexpr std::uint32_t framesPerThread = 500;
  std::atomic<int> presentersDone{0};
  auto present = [&](std::uint32_t first) {
    for (std::uint32_t k = first; k < first + framesPerThread; ++k) {
      const std::vector<std::uint8_t> bytes = solidFrame(k);
      ASSERT_TRUE(
          mailbox.handOver(bytes.data(), frameWidth, frameHeight, frameWidth * 4, FramePixelFormat::Rgba8));
    }
    presentersDone.fetch_add(1);
  };

  // These three are written by the reader alone and read here after its join, so they need no
  // lock.
  std::vector<long> seen;
  std::uint64_t lastSerial = 0;
  bool serialsRise = true;
  std::thread reader([&] {
    FramePixels frame;
    while (presentersDone.load() < 2) {
      if (mailbox.takeNewest(frame)) {
        seen.push_back(wholeFrameNumber(frame));
        // Frames may be skipped, so serials need to rise but not to be consecutive.
        serialsRise = serialsRise && frame.serial > lastSerial;
        lastSerial = frame.serial;
      }
      std::this_thread::yield();
    }
  });
  std::thread a(present, 1u);
  // Frames 1 to 500 come from the first thread and 501 to 1000 from this one, so no number is used
  // twice.
  std::thread b(present, 1u + framesPerThread);
  a.join();
  b.join();
  reader.join();

  for (long number : seen) {
    ASSERT_GE(number, 1) << "a torn or foreign frame";
    ASSERT_LE(number, static_cast<long>(2 * framesPerThread));
  }
  EXPECT_TRUE(serialsRise);
  EXPECT_EQ(mailbox.handOverCount(), 2 * framesPerThread);
  // Repaints are asked for at most once per hand-over, and never while one is pending.
  EXPECT_GE(requests.load(), 1);
  // A request is made only when a hand-over finds none pending, and a successful take ends that
  // state. So there is one request per frame taken, plus one if the last frame was left untaken.
  EXPECT_LE(requests.load(), static_cast<int>(seen.size()) + 1);

  // After the threads, the newest is the last frame handed over.
  const std::vector<std::uint8_t> last = solidFrame(4242);
  ASSERT_TRUE(
      mailbox.handOver(last.data(), frameWidth, frameHeight, frameWidth * 4, FramePixelFormat::Bgra8));
  FramePixels frame;
  ASSERT_TRUE(mailbox.takeNewest(frame));
  EXPECT_EQ(wholeFrameNumber(frame), 4242);
  EXPECT_EQ(frame.format, FramePixelFormat::Bgra8);
  EXPECT_EQ(frame.serial, 2 * framesPerThread + 1);
  EXPECT_FALSE(mailbox.takeNewest(frame)) << "nothing new since";
  EXPECT_EQ(wholeFrameNumber(frame), 4242) << "a take without news leaves the shown frame";
}

TEST(FrameMailbox, OneRepaintIsPendingUntilTheFrameIsTaken) {
  FrameMailbox mailbox;
  int requests = 0;
  mailbox.setRepaintRequest([&] { ++requests; });
  const std::vector<std::uint8_t> bytes = solidFrame(7);
  for (int i = 0; i < 3; ++i)
    mailbox.handOver(bytes.data(), frameWidth, frameHeight, frameWidth * 4, FramePixelFormat::Rgba8);
  EXPECT_EQ(requests, 1);
  FramePixels frame;
  ASSERT_TRUE(mailbox.takeNewest(frame));
  // The third frame replaced the two before it, though only the first asked for a repaint.
  EXPECT_EQ(frame.serial, 3u);
  mailbox.handOver(bytes.data(), frameWidth, frameHeight, frameWidth * 4, FramePixelFormat::Rgba8);
  EXPECT_EQ(requests, 2);
  mailbox.setRepaintRequest(nullptr);
  // Taking the frame ends the pending state; otherwise the next hand-over would stay silent even
  // with a request still set.
  mailbox.takeNewest(frame);
  mailbox.handOver(bytes.data(), frameWidth, frameHeight, frameWidth * 4, FramePixelFormat::Rgba8);
  EXPECT_EQ(requests, 2) << "no requests once cleared";
}

TEST(FrameMailbox, PaddedRowsArePackedAndBadFramesAreRefusedKeepingTheLastGood) {
  FrameMailbox mailbox;
  const int paddedPitch = frameWidth * 4 + 12;
  const std::vector<std::uint8_t> padded = solidFrame(99, paddedPitch);
  ASSERT_TRUE(mailbox.handOver(padded.data(), frameWidth, frameHeight, paddedPitch, FramePixelFormat::Rgba8));

  const std::vector<std::uint8_t> other = solidFrame(5);
  struct Case {
    const char* what;
    const void* pixels;
    int width, height, pitch;
  };
  // A refusal comes before any pixel is read, so the small buffer serves for every size here. In
  // the last case a row is 2^30 * 4 = 2^32 bytes, which 32-bit arithmetic would wrap to 0 and let
  // past the pitch check.
  const Case refused[] = {
      {"no pixels", nullptr, frameWidth, frameHeight, frameWidth * 4},
      {"no width", other.data(), 0, frameHeight, frameWidth * 4},
      {"negative height", other.data(), frameWidth, -1, frameWidth * 4},
      {"pitch shorter than a row", other.data(), frameWidth, frameHeight, frameWidth * 4 - 1},
      {"negative pitch", other.data(), frameWidth, frameHeight, -256},
      {"a row longer than any pitch", other.data(), 1 << 30, 1, 0x7fffffff},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(mailbox.handOver(c.pixels, c.width, c.height, c.pitch, FramePixelFormat::Rgba8)) << c.what;
  }
  FramePixels frame;
  // Frame 99 is still waiting, and the refused calls did not raise the count.
  ASSERT_TRUE(mailbox.takeNewest(frame));
  EXPECT_EQ(wholeFrameNumber(frame), 99);
  EXPECT_EQ(mailbox.handOverCount(), 1u);
}

}  // namespace

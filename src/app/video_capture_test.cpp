// Viewport capture end to end on device 0 of the software device: the encode copies,
// the encoder stand-in, the muxer and the sine audio backend, each file read back by
// ffprobe and libavcodec.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <swd/d3d12.h>
#include <swd/swd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nvenc/stand_in.h>

#include "app/av_probe_test_support.h"
#include "app/capture_test_support.h"
#include "app/fake_audio_backend.h"
#include "app/video_capture.h"

namespace fs = std::filesystem;

namespace {

// A backend without a device, as on a machine with no microphone.
class NoDeviceBackend : public AudioBackend {
 public:
  bool probe() override { return false; }
  bool start(DataCallback) override { return false; }
  void stop() override {}
};

// The stand-in stays loaded for the whole run: its session registry is allocated once
// and would be lost each time the last encoder unloads it.
void* standInLibrary() {
  static void* library = dlopen(PROSKET_TEST_NVENC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return library;
}

void holdOutput(int hold) {
  void* library = standInLibrary();
  auto set = reinterpret_cast<PNVENCSTANDINHOLDOUTPUT>(dlsym(library, NVENC_STAND_IN_HOLD_OUTPUT_NAME));
  ASSERT_NE(set, nullptr);
  set(hold);
}

class VideoCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    av_log_set_level(AV_LOG_ERROR);
    setenv("PROSKET_NVENC_LIBRARY", PROSKET_TEST_NVENC_LIBRARY, 1);
    ASSERT_NE(standInLibrary(), nullptr);
  }

  void SetUp() override {
    device_ = createDevice0();
    ASSERT_NE(device_, nullptr);
    folder_ = fs::temp_directory_path() / ("prosket_capture_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }

  void TearDown() override {
    holdOutput(0);
    device_->Release();
    fs::remove_all(folder_);
  }

  // Fills both copies with a frame-dependent grey, as the core would, and submits.
  void render(VideoCapture& capture, int frames) {
    const uint32_t w = capture.encodeWidth(), h = capture.encodeHeight();
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (int i = 0; i < frames && capture.isEncoding(); ++i) {
      std::fill(pixels.begin(), pixels.end(), uint8_t(40 + i));
      ID3D12Resource* copy = capture.encodeCopy(i % 2);
      ASSERT_NE(copy, nullptr);
      ASSERT_EQ(S_OK, copy->WriteToSubresource(0, nullptr, pixels.data(), w * 4, 0));
      capture.submitFrame(i % 2, 1);
    }
  }

  static VideoCapture::AudioBackendFactory fakeAudio() {
    return [] { return std::make_unique<FakeAudioBackend>(FakeAudioBackend::kDefaultBlockFrames, 48000); };
  }
  static VideoCapture::AudioBackendFactory noDevice() {
    return [] { return std::make_unique<NoDeviceBackend>(); };
  }

  ID3D12Device* device_ = nullptr;
  fs::path folder_;
};

TEST_F(VideoCaptureTest, RecordsTheSubmittedFramesWithAndWithoutAudio) {
  struct Case {
    const char* name;
    bool audioAsked;
    bool withDevice;
    size_t streams;
  };
  for (const Case& c : {Case{"both.mp4", true, true, 2}, Case{"both.mkv", true, true, 2},
                        Case{"nodevice.mp4", true, false, 1}, Case{"video.mkv", false, true, 1}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder_ / c.name;
    VideoCapture capture(device_, c.withDevice ? fakeAudio() : noDevice());
    capture.resize(320, 180);
    ASSERT_TRUE(capture.startEncoding(file.string(), 0, 0, 1, 30000, c.audioAsked)) << capture.errorText();
    EXPECT_TRUE(capture.isEncoding());
    EXPECT_EQ(capture.capturingAudio(), c.streams == 2);
    render(capture, 30);
    if (c.streams == 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(capture.stopEncoding());
    EXPECT_FALSE(capture.isEncoding());
    EXPECT_EQ(capture.encodeCopy(0), nullptr);

    const ProbedFile probed = probe(file);
    ASSERT_EQ(probed.streams.size(), c.streams);
    EXPECT_EQ(probed.streams[0].codec, "h264");
    EXPECT_EQ(probed.streams[0].width, 320);
    EXPECT_EQ(probed.streams[0].height, 180);
    EXPECT_EQ(probed.of(0).size(), 30u);
    EXPECT_NEAR(probed.seconds(0), 1.0, 1.0 / 30);
    EXPECT_EQ(decodeAll(file, 0), 30);
    if (c.streams == 2) {
      EXPECT_EQ(probed.streams[1].codec, "opus");
      EXPECT_GT(probed.of(1).size(), 0u);
      EXPECT_EQ(decodeAll(file, 1), int(probed.of(1).size()));
    }
  }
}

// H.264 pictures have even sides: an odd viewport or fixed size loses its last column
// and row rather than failing the encoder.
TEST_F(VideoCaptureTest, OddSizesRecordTheEvenPartOfTheFrame) {
  struct Case {
    int width, height;  // 0 x 0: the viewport's 321 x 181
    int encodedWidth, encodedHeight;
  };
  for (const Case& c : {Case{0, 0, 320, 180}, Case{255, 143, 254, 142}}) {
    SCOPED_TRACE(c.width);
    const fs::path file = folder_ / "odd.mp4";
    VideoCapture capture(device_, noDevice());
    capture.resize(321, 181);
    ASSERT_TRUE(capture.startEncoding(file.string(), c.width, c.height, 1, 30000, false)) << capture.errorText();
    render(capture, 4);
    EXPECT_TRUE(capture.stopEncoding());
    EXPECT_TRUE(capture.errorText().empty()) << capture.errorText();
    const ProbedFile probed = probe(file);
    ASSERT_EQ(probed.streams.size(), 1u);
    EXPECT_EQ(probed.streams[0].width, c.encodedWidth);
    EXPECT_EQ(probed.streams[0].height, c.encodedHeight);
    EXPECT_EQ(decodeAll(file, 0), 4);
  }
}

TEST_F(VideoCaptureTest, StartFailuresLeaveNothingRunning) {
  LogLines log;
  {
    setenv("PROSKET_NVENC_LIBRARY", "/nonexistent/libnvEncodeAPI64.so", 1);
    VideoCapture capture(device_, fakeAudio());
    capture.resize(64, 64);
    EXPECT_FALSE(capture.startEncoding((folder_ / "a.mp4").string(), 0, 0, 0, 30000, false));
    EXPECT_EQ(capture.errorText(), "Failed to initailize");
    EXPECT_TRUE(log.has("Error: NVENC failed to initialize"));
    setenv("PROSKET_NVENC_LIBRARY", PROSKET_TEST_NVENC_LIBRARY, 1);
  }
  {
    // A session the encoder refuses (no frame rate) leaves the copies made; a stop with
    // no capture releases them and answers false.
    VideoCapture capture(device_, fakeAudio());
    capture.resize(64, 64);
    EXPECT_FALSE(capture.startEncoding((folder_ / "b.mp4").string(), 0, 0, 0, 0, false));
    EXPECT_FALSE(capture.isEncoding());
    EXPECT_TRUE(capture.holdsEncodeCopies());
    EXPECT_FALSE(capture.stopEncoding());
    EXPECT_FALSE(capture.holdsEncodeCopies());
  }
}

TEST_F(VideoCaptureTest, MissingFolderStopsBeforeAnyThread) {
  VideoCapture capture(device_, fakeAudio());
  capture.resize(64, 64);
  EXPECT_FALSE(capture.startEncoding((folder_ / "missing" / "c.mkv").string(), 0, 0, 0, 30000, true));
  EXPECT_EQ(capture.errorText(), "avformat: failed to create output file");
  EXPECT_FALSE(capture.isEncoding());
  EXPECT_FALSE(capture.capturingAudio());
  EXPECT_FALSE(capture.stopEncoding());
}

TEST_F(VideoCaptureTest, ResizeStopsOnlyAtViewportResolution) {
  LogLines log;
  {
    VideoCapture capture(device_, noDevice());
    capture.resize(128, 72);
    ASSERT_TRUE(capture.startEncoding((folder_ / "viewport.mp4").string(), 0, 0, 0, 30000, false));
    render(capture, 5);
    EXPECT_FALSE(capture.resize(128, 72));  // the same size changes nothing
    EXPECT_TRUE(capture.resize(160, 90));
    EXPECT_FALSE(capture.isEncoding());
    EXPECT_TRUE(log.has("Stopping video capture due to viewport resolution change"));
    EXPECT_EQ(probe(folder_ / "viewport.mp4").of(0).size(), 5u);
  }
  {
    VideoCapture capture(device_, noDevice());
    capture.resize(128, 72);
    ASSERT_TRUE(capture.startEncoding((folder_ / "fixed.mp4").string(), 1920, 1080, 2, 30000, false));
    EXPECT_TRUE(capture.fixedResolution());
    EXPECT_EQ(capture.encodeWidth(), 1920u);
    EXPECT_FALSE(capture.resize(300, 200));
    EXPECT_TRUE(capture.isEncoding());
    render(capture, 2);
    EXPECT_TRUE(capture.stopEncoding());
    const ProbedFile probed = probe(folder_ / "fixed.mp4");
    ASSERT_EQ(probed.streams.size(), 1u);
    EXPECT_EQ(probed.streams[0].width, 1920);
    EXPECT_EQ(probed.streams[0].height, 1080);
  }
}

TEST_F(VideoCaptureTest, CollectTimeOutDuringCaptureEndsCleanly) {
  LogLines log;
  VideoCapture capture(device_, fakeAudio(), NvencTimings{150, 5});
  capture.resize(64, 64);
  ASSERT_TRUE(capture.startEncoding((folder_ / "timeout.mkv").string(), 0, 0, 0, 30000, true));
  render(capture, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the three are written
  holdOutput(1);
  // Submissions go on until the encoder reports its failure; it is then dropped.
  for (int i = 0; i < 200 && capture.isEncoding(); ++i) {
    render(capture, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(capture.isEncoding());
  EXPECT_EQ(capture.errorText(), "Error getting encoded result");
  EXPECT_TRUE(log.has("NVENC exception: Error getting encoded result (c=20"));
  holdOutput(0);
  EXPECT_FALSE(capture.stopEncoding());  // nothing left to flush; the file is closed
  const ProbedFile probed = probe(folder_ / "timeout.mkv");
  EXPECT_GE(probed.of(0).size(), 3u);

  // The next start makes a new encoder; a start while capturing ends the first file.
  ASSERT_TRUE(capture.startEncoding((folder_ / "again.mkv").string(), 0, 0, 0, 30000, false));
  render(capture, 4);
  ASSERT_TRUE(capture.startEncoding((folder_ / "third.mkv").string(), 0, 0, 0, 30000, false));
  render(capture, 2);
  EXPECT_TRUE(capture.stopEncoding());
  EXPECT_EQ(probe(folder_ / "again.mkv").of(0).size(), 4u);
  EXPECT_EQ(probe(folder_ / "third.mkv").of(0).size(), 2u);
}

}  // namespace

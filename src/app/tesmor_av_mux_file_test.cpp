// The video file as a player sees it: H.264 from libx264 and Opus from the audio
// capture over the sine backend are muxed, then every file is listed by ffprobe and
// decoded by libavcodec.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_capture.h"
#include "app/av_probe_test_support.h"
#include "app/capture_test_support.h"
#include "app/fake_audio_backend.h"
#include "app/tesmor_av_mux_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// packets[i] and keys[i] belong together, while extradata holds the parameter sets for the
// container's header.
struct EncodedVideo {
  std::vector<uint8_t> extradata;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<bool> keys;
};

// 90 frames of a moving gradient as the hardware encoder gives them: Annex B access
// units with the parameter sets apart.
EncodedVideo encodeVideo(int frames) {
  EncodedVideo out;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = kWidth;
  context->height = kHeight;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = AVRational{1, 30};
  context->gop_size = 30;
  // Makes the encoder put the parameter sets in the context's extradata instead of repeating them
  // in the packets, which is how AVMuxParams expects them.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  // This tuning disables B-frames and lookahead, so packets come out in display order, as the
  // muxer's equal pts and dts need.
  av_opt_set(context->priv_data, "tune", "zerolatency", 0);
  EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
  out.extradata.assign(context->extradata, context->extradata + context->extradata_size);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  // Takes packets until the encoder wants more input or has reached its end. It is called after
  // each frame and once more after the flush.
  auto drain = [&] {
    while (avcodec_receive_packet(context, packet) == 0) {
      out.packets.emplace_back(packet->data, packet->data + packet->size);
      out.keys.push_back(packet->flags & AV_PKT_FLAG_KEY);
      av_packet_unref(packet);
    }
  };
  for (int i = 0; i < frames; ++i) {
    // The encoder may still hold a reference to the previous picture. This call then gives the
    // frame a fresh buffer, so the old one is not overwritten.
    av_frame_make_writable(frame);
    // The brightness wraps at 256 and moves by 4 levels per frame, so successive pictures differ.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) frame->data[0][y * frame->linesize[0] + x] = uint8_t(x + y + 4 * i);
    // Planes 1 and 2 are the colour planes, half the size in both directions. The value 128 is
    // neutral, which leaves a grey picture.
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < kHeight / 2; ++y)
        std::fill_n(frame->data[p] + y * frame->linesize[p], kWidth / 2, uint8_t(128));
    frame->pts = i;
    avcodec_send_frame(context, frame);
    drain();
  }
  // A null frame tells the encoder that the input has ended, so the second drain collects whatever
  // it still holds.
  avcodec_send_frame(context, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return out;
}

// The clip is encoded on the first call and then shared by the tests in this process. Being
// static, it also keeps the pointers that params() hands out valid.
const EncodedVideo& video90() {
  av_log_set_level(AV_LOG_ERROR);
  static const EncodedVideo video = encodeVideo(90);
  return video;
}

class MuxFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs at the same time from sharing a folder, and the
    // removal below clears what an earlier run may have left.
    folder_ = fs::temp_directory_path() / ("prosket_mux_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The result points into the shared clip and into opusHead_, so it must not outlive the fixture.
  // The Opus fields are filled even without audio, as the muxer reads them only when `audio` is
  // set.
  AVMuxParams params(bool audio) {
    AVMuxParams p;
    p.width = kWidth;
    p.height = kHeight;
    p.audio = audio;
    p.frameRate = 30000;
    p.videoExtradata = video90().extradata.data();
    p.videoExtradataSize = int32_t(video90().extradata.size());
    buildOpusHead(opusHead_);
    p.audioExtradata = opusHead_;
    p.audioExtradataSize = kOpusHeadSize;
    return p;
  }

  // A fatal assertion in a helper leaves the helper alone, so the calling test continues after a
  // failure here.
  void writeVideo(TesmorAVMuxFile& muxer) {
    const EncodedVideo& video = video90();
    for (size_t i = 0; i < video.packets.size(); ++i)
      ASSERT_TRUE(muxer.writePacket(video.packets[i].data(), uint32_t(video.packets[i].size()), video.keys[i]));
  }

  // Muxes the 90 frames with 3 s of sine audio captured in blocks of `blockFrames`,
  // audio and video written from their own threads at once.
  void writeWithAudio(const fs::path& file, uint32_t blockFrames) {
    // The muxer is declared before the capture and so destroyed after it, which matters because
    // the capture's callback holds its address.
    TesmorAVMuxFile muxer(file.string(), params(true));
    ASSERT_TRUE(muxer.hasAudioStream());
    auto backend = std::make_unique<FakeAudioBackend>(blockFrames, 3 * 48000);
    // The capture owns the backend from the next line on. This plain pointer is kept to ask when
    // the 144000 sample frames have been delivered.
    FakeAudioBackend* fake = backend.get();
    AudioCapture capture(std::move(backend), audioCaptureCallback, &muxer, OpusBlockEncoder::create());
    ASSERT_TRUE(capture.start());
    writeVideo(muxer);
    while (!fake->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The capture has to stop before the count is read, since audioSamplesWritten() takes no lock.
    capture.stop();
    EXPECT_EQ(muxer.audioSamplesWritten(), 3u * 48000);
  }

  fs::path folder_;
  uint8_t opusHead_[kOpusHeadSize];
};

TEST_F(MuxFileTest, ContainerFollowsTheSuffixAndVideoAloneIsOneStream) {
  struct Case {
    const char* name;
    bool matroska;
  };
  // "clip.MKV" shows that the suffix is matched without regard to case, and the last two names
  // that a different or missing suffix falls back to MP4.
  for (const Case& c : {Case{"clip.mkv", true}, Case{"clip.MKV", true}, Case{"clip.mp4", false},
                        Case{"clip.mov", false}, Case{"clip", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder_ / c.name;
    {
      // The muxer lives in a scope of its own because its destructor writes the trailer, and the
      // file can be probed only after that.
      TesmorAVMuxFile muxer(file.string(), params(false));
      EXPECT_EQ(muxer.isMatroska(), c.matroska);
      EXPECT_FALSE(muxer.hasAudioStream());
      writeVideo(muxer);
    }
    const ProbedFile probed = probe(file);
    // ffprobe names a whole family of formats here, so this check separates Matroska from MP4 but
    // not MP4 from MOV.
    EXPECT_EQ(probed.format, c.matroska ? "matroska,webm" : "mov,mp4,m4a,3gp,3g2,mj2");
    ASSERT_EQ(probed.streams.size(), 1u);
    EXPECT_EQ(probed.streams[0].codec, "h264");
    EXPECT_EQ(probed.streams[0].width, kWidth);
    EXPECT_EQ(probed.streams[0].height, kHeight);
    EXPECT_EQ(probed.of(0).size(), 90u);
    EXPECT_EQ(decodeAll(file, 0), 90);
  }
}

TEST_F(MuxFileTest, VideoStampsAreTheFrameLengthTruncatedInTheStreamsTimeBase) {
  const fs::path file = folder_ / "stamps.mkv";
  {
    TesmorAVMuxFile muxer(file.string(), params(false));
    writeVideo(muxer);
  }
  const auto packets = probe(file).of(0);
  ASSERT_EQ(packets.size(), 90u);
  // A frame lasts 1000 x 1000 / 30000 = 33.33 ticks. Frame 2 falls on 66.67 and is cut to 66, and
  // frame 3 is back on exactly 100, so the error does not grow.
  const int64_t expected[] = {0, 33, 66, 100, 133, 166, 200};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(packets[i].pts, expected[i]) << i;
    EXPECT_EQ(packets[i].duration, 33) << i;
  }
}

TEST_F(MuxFileTest, ThreeSecondsWithOpusAudioInBothContainers) {
  for (const char* name : {"clip.mp4", "clip.mkv"}) {
    SCOPED_TRACE(name);
    const fs::path file = folder_ / name;
    writeWithAudio(file, FakeAudioBackend::kDefaultBlockFrames);
    const ProbedFile probed = probe(file);
    ASSERT_EQ(probed.streams.size(), 2u);
    EXPECT_EQ(probed.streams[0].codec, "h264");
    EXPECT_EQ(probed.streams[1].codec, "opus");
    EXPECT_EQ(probed.streams[1].sampleRate, 48000);
    EXPECT_EQ(probed.streams[1].channels, 2);
    if (std::string(name).ends_with(".mp4")) {
      EXPECT_EQ(probed.streams[0].tag, MKTAG('a', 'v', 'c', '1'));
      EXPECT_EQ(probed.streams[1].tag, MKTAG('O', 'p', 'u', 's'));
    }

    const double videoSeconds = probed.seconds(0);
    // The video may be off by one frame, and the audio may differ from it by 40 ms, the length of
    // two Opus packets.
    EXPECT_NEAR(videoSeconds, 3.0, 1.0 / 30);
    EXPECT_NEAR(probed.seconds(1), videoSeconds, 0.040);

    const auto audio = probed.of(1);
    ASSERT_EQ(audio.size(), 150u);  // 3 s in 20 ms packets
    EXPECT_EQ(audio.front().pts, 0);
    for (size_t i = 1; i < audio.size(); ++i) ASSERT_GT(audio[i].pts, audio[i - 1].pts) << i;
    for (const ProbedPacket& p : audio) EXPECT_GT(p.size, 0);

    EXPECT_EQ(decodeAll(file, 0), 90);
    EXPECT_EQ(decodeAll(file, 1), 150);
  }
}

TEST_F(MuxFileTest, BlocksOpusCannotTakeAreGatheredIntoWholePackets) {
  const fs::path file = folder_ / "odd.mp4";
  std::vector<std::string> lines;
  {
    LogLines log;
    // Blocks of 441 sample frames are no length Opus accepts at 48000 Hz, so the capture has to
    // regroup them. The total of 144000 divides into exactly 150 packets of 960, with no
    // remainder.
    writeWithAudio(file, 441);
    lines = log.lines();
  }

  const auto audio = probe(file).of(1);
  ASSERT_EQ(audio.size(), 150u);
  for (const ProbedPacket& p : audio) EXPECT_GT(p.size, 0);
  EXPECT_EQ(decodeAll(file, 1), 150);
  for (const std::string& line : lines) EXPECT_EQ(line.find("OPUS ENCODE ERROR"), std::string::npos) << line;
}

TEST_F(MuxFileTest, RefusedBlocksKeepTheTimeOfLaterPackets) {
  const fs::path file = folder_ / "gap.mkv";
  {
    TesmorAVMuxFile muxer(file.string(), params(true));
    auto encoder = OpusBlockEncoder::create();
    ASSERT_TRUE(encoder);
    // Two values per sample frame, for the left and right channels.
    std::vector<int16_t> silence(OpusBlockEncoder::kBlockFrames * 2, 0);
    std::vector<uint8_t> packet;
    ASSERT_EQ(encoder->encode(silence.data(), packet), 0);
    EXPECT_TRUE(muxer.writeAudioPacket(packet.data(), uint32_t(packet.size()), 960));
    // A null pointer is fine because a size of 0 returns before the data is used. The count still
    // moves on from 960 to 1920.
    EXPECT_TRUE(muxer.writeAudioPacket(nullptr, 0, 960));  // refused: 20 ms with no packet
    ASSERT_EQ(encoder->encode(silence.data(), packet), 0);
    EXPECT_TRUE(muxer.writeAudioPacket(packet.data(), uint32_t(packet.size()), 960));
    writeVideo(muxer);
  }
  const auto audio = probe(file).of(1);
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0].pts, 0);
  // The third call starts at sample 1920, and 1920 / 48000 s is 40 ms. Without the refused block's
  // time it would read 20.
  EXPECT_EQ(audio[1].pts, 40);  // Matroska's 1/1000
}

TEST_F(MuxFileTest, FailuresNameTheirStepAndWritesAfterCloseAreRefused) {
  try {
    // The streams are set up before the file is opened, so the missing folder first shows at
    // avio_open, and the message names that step.
    TesmorAVMuxFile muxer((folder_ / "missing" / "clip.mp4").string(), params(false));
    ADD_FAILURE() << "opened a file in a missing folder";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "avformat: failed to create output file");
  }

  LogLines log;
  {
    TesmorAVMuxFile muxer((folder_ / "video.mp4").string(), params(false));
    const uint8_t opus[3] = {1, 2, 3};
    // With one stream in the file, writeAudioPacket() returns false and the callback logs its
    // line.
    audioCaptureCallback(&muxer, opus, 3, 960);  // no audio stream declared
    muxer.close();
    EXPECT_FALSE(muxer.writePacket(video90().packets[0].data(), uint32_t(video90().packets[0].size()), true));
  }
  // Exactly one line: the video packet refused after close() is reported by its return value and
  // logs nothing.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.has("Error writing audio chunk"));
}

}  // namespace

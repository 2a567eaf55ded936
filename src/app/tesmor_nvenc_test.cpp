// The video encoder over the stand-in library, on device 0 of the software device with
// two shared R8G8B8A8 textures, as the presentation object drives it. The output is
// checked by libavcodec's own H.264 decoder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <swd/d3d12.h>
#include <swd/swd.h>

#include <directx/d3dx12.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <nvenc/stand_in.h>

#include "app/encoding_thread.h"
#include "app/tesmor_nvenc.h"
#include "foundation/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

struct Packet {
  std::vector<uint8_t> data;
  bool key;
};

// Keeps a copy of each packet in arrival order. The mutex is needed because the encoding thread
// writes while the test thread may read or switch refusal on.
class MemorySink : public VideoPacketSink {
 public:
  bool writePacket(const uint8_t* data, uint32_t size, bool keyFrame) override {
    std::lock_guard lock(mutex_);
    // The packet is stored before the refusal is reported, so a refused packet still reaches the
    // decoder in the tests and later pictures that refer to it can be decoded.
    packets_.push_back({std::vector<uint8_t>(data, data + size), keyFrame});
    return !refuse_;
  }
  std::vector<Packet> packets() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while more packets arrive.
    return packets_;
  }
  void refuse(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Packet> packets_;
  bool refuse_ = false;
};

using Rgba = std::vector<uint8_t>;  // width x height x 4, tightly packed

Rgba solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  Rgba pixels(size_t(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = 255;
  }
  return pixels;
}

// Smooth bands that move by two pixels a frame.
Rgba movingPattern(uint32_t w, uint32_t h, int frame) {
  Rgba pixels(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
      // At w = 160 each frame adds 2/160 = 0.0125 to u, a shift of two pixels. Red follows u alone
      // and green mixes in v, which makes its bands slanted.
      const double u = (double(x) + 2.0 * frame) / w, v = double(y) / h;
      p[0] = uint8_t(127.5 + 127.5 * std::sin(6.2831853 * u));
      p[1] = uint8_t(127.5 + 127.5 * std::cos(6.2831853 * (v + 0.5 * u)));
      // Blue depends on the row alone and stands still. v stays below 1, so with h = 96 the last
      // row gives 255 * 95 / 96, stored as 252.
      p[2] = uint8_t(255.0 * v);
      p[3] = 255;
    }
  return pixels;
}

// Decodes Annex B packets to tightly packed RGB rows, BT.601 as the encoder converted.
std::vector<std::vector<uint8_t>> decode(const std::vector<Packet>& packets, uint32_t w, uint32_t h) {
  std::vector<std::vector<uint8_t>> frames;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
  EXPECT_EQ(0, avcodec_open2(c, codec, nullptr));
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* toRgb = nullptr;
  auto drain = [&] {
    // One packet may give no frame or several, so frames are taken until the decoder reports that
    // it wants more input or has ended.
    while (avcodec_receive_frame(c, frame) == 0) {
      EXPECT_EQ(int(w), frame->width);
      EXPECT_EQ(int(h), frame->height);
      // The cached call returns the same scaler while the size and format stay the same, and makes
      // a new one when they change.
      toRgb = sws_getCachedContext(toRgb, frame->width, frame->height, AVPixelFormat(frame->format), int(w),
                                   int(h), AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
      std::vector<uint8_t> rgb(size_t(w) * h * 3);
      uint8_t* planes[1] = {rgb.data()};
      const int strides[1] = {int(w * 3)};
      sws_scale(toRgb, frame->data, frame->linesize, 0, frame->height, planes, strides);
      frames.push_back(std::move(rgb));
    }
  };
  for (const Packet& p : packets) {
    // libavcodec may read past the end of the data, so it requires zeroed padding behind it. The
    // padding is not counted in packet->size.
    std::vector<uint8_t> padded(p.data);
    padded.resize(p.data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = padded.data();
    packet->size = int(p.data.size());
    EXPECT_EQ(0, avcodec_send_packet(c, packet));
    drain();
  }
  // A null packet tells the decoder that the stream has ended; the drain after it collects the
  // frames it was still holding back.
  avcodec_send_packet(c, nullptr);
  drain();
  sws_freeContext(toRgb);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  return frames;
}

// Averages each channel over all pixels, in the range 0 to 255. The input must hold at least one
// pixel, or the division has no meaningful result.
std::array<double, 3> meanColour(const std::vector<uint8_t>& rgb) {
  std::array<double, 3> sum{};
  for (size_t i = 0; i < rgb.size(); i += 3)
    for (int k = 0; k < 3; ++k) sum[k] += rgb[i + k];
  for (double& s : sum) s /= double(rgb.size() / 3);
  return sum;
}

// The stand-in's report and hold, from the library the encoder loads.
struct StandIn {
  // Must stay the first member: initialisers run in declaration order and the two lookups below
  // use the handle. Opening a library that is already loaded gives the same instance, so the
  // counters read here are the ones the encoder's calls change.
  void* library = dlopen(PROSKET_TEST_NVENC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  PNVENCSTANDINGETREPORT getReport =
      reinterpret_cast<PNVENCSTANDINGETREPORT>(dlsym(library, NVENC_STAND_IN_GET_REPORT_NAME));
  PNVENCSTANDINHOLDOUTPUT hold =
      reinterpret_cast<PNVENCSTANDINHOLDOUTPUT>(dlsym(library, NVENC_STAND_IN_HOLD_OUTPUT_NAME));
  NvencStandInReport report() const {
    NvencStandInReport r{};
    getReport(&r);
    return r;
  }
};

const StandIn& standIn() {
  static StandIn* s = new StandIn;  // stays loaded, so its report outlives each encoder
  return *s;
}

// Shortened waits, for the cases that run into them.
constexpr NvencTimings kShortWaits{150, 5};

// Gives each test device 0, its LUID and a pair of shared textures. The fixture owns the textures
// and releases them, while the handles pass to createSession. Encoders are locals of the test
// bodies, so they are gone before TearDown releases the device.
class TesmorNVENCTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    av_log_set_level(AV_LOG_WARNING);  // libx264's statistics at each close
    // Set before the first encoder is constructed, since the constructor picks its library from
    // this variable. Both settings last for the whole suite, so a test that changes them has to
    // put them back.
    setenv("PROSKET_NVENC_LIBRARY", PROSKET_TEST_NVENC_LIBRARY, 1);
    unsetenv("PROSKET_NVENC_MAX_VERSION");
    ASSERT_NE(nullptr, standIn().getReport);
    ASSERT_NE(nullptr, standIn().hold);
  }

  void SetUp() override {
    // Device 0 and its LUID, as the renderer has them.
    IDXGIFactory4* factory = nullptr;
    ASSERT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(&factory)));
    IDXGIAdapter1* adapter = nullptr;
    ASSERT_EQ(S_OK, factory->EnumAdapters1(0, &adapter));
    factory->Release();
    ASSERT_EQ(S_OK, D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device_)));
    adapter->Release();
    luid_ = device_->GetAdapterLuid();
  }

  void TearDown() override {
    standIn().hold(0);
    for (ID3D12Resource* texture : textures_) texture->Release();
    device_->Release();
  }

  // Two shared copies of the given sizes, as the presentation object makes them; the
  // handles go to createSession, which closes them.
  void makeCopies(uint32_t w0, uint32_t h0, uint32_t w1, uint32_t h1) {
    // Tests may ask for copies several times; the earlier pair is released first so that textures_
    // holds just the current two and matches handles_ by index.
    for (ID3D12Resource* texture : textures_) texture->Release();
    textures_.clear();
    const uint32_t sizes[2][2] = {{w0, h0}, {w1, h1}};
    for (int i = 0; i < 2; ++i) {
      CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_DEFAULT);
      CD3DX12_RESOURCE_DESC desc =
          CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, sizes[i][0], sizes[i][1], 1, 1);
      ID3D12Resource* texture = nullptr;
      ASSERT_EQ(S_OK, device_->CreateCommittedResource(&props, D3D12_HEAP_FLAG_SHARED, &desc,
                                                       D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                       IID_PPV_ARGS(&texture)));
      textures_.push_back(texture);
      ASSERT_EQ(S_OK, device_->CreateSharedHandle(texture, nullptr, GENERIC_ALL, nullptr, &handles_[i]));
    }
  }
  void makeCopies(uint32_t w, uint32_t h) { makeCopies(w, h, w, h); }

  void fill(int index, const Rgba& pixels, uint32_t w) {
    // The null box means the whole texture. Rows are tightly packed, so the row pitch is w * 4,
    // and w has to be the width the texture was created with.
    ASSERT_EQ(S_OK, textures_[index]->WriteToSubresource(0, nullptr, pixels.data(), w * 4, 0));
  }

  // Makes a fresh pair of copies at each call, because createSession closes the handles it has
  // opened and they cannot be passed a second time.
  bool open(TesmorNVENC& encoder, uint32_t w, uint32_t h, int preset = 0, int frameRate = 30000) {
    makeCopies(w, h);
    return encoder.createSession(luid_, handles_, preset, frameRate);
  }

  ID3D12Device* device_ = nullptr;
  LUID luid_{};
  std::vector<ID3D12Resource*> textures_;
  HANDLE handles_[2] = {};
};

// The versions bracket the limit: 0x9F is refused and 0xA0 is accepted. A missing library is a
// different outcome from an old one: construction succeeds and the later calls return false.
TEST_F(TesmorNVENCTest, LoadingChecksTheLibraryAndItsVersion) {
  struct Case {
    const char* library;
    const char* version;
    bool throws;
    bool tableFilled;
  };
  const Case cases[] = {
      {PROSKET_TEST_NVENC_LIBRARY, "0x90", true, false},
      {PROSKET_TEST_NVENC_LIBRARY, "0x9F", true, false},
      {PROSKET_TEST_NVENC_LIBRARY, "0xA0", false, true},
      {PROSKET_TEST_NVENC_LIBRARY, "0xC1", false, true},
      {"/nonexistent/libnvEncodeAPI64.so", "0xA0", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.version);
    setenv("PROSKET_NVENC_LIBRARY", c.library, 1);
    setenv("PROSKET_NVENC_MAX_VERSION", c.version, 1);
    if (c.throws) {
      try {
        TesmorNVENC encoder;
        ADD_FAILURE() << "no exception";
      } catch (const TesmorNVENCException& e) {
        EXPECT_EQ(15, e.code());
        EXPECT_STREQ(
            "Current Driver Version does not support this NvEncodeAPI version, please upgrade driver",
            e.what());
      }
      continue;
    }
    TesmorNVENC encoder;
    EXPECT_EQ(c.tableFilled, encoder.functionList().nvEncOpenEncodeSessionEx != nullptr);
    if (!c.tableFilled) {
      // Real handles are passed here, so the refusal comes from the empty function table and not
      // from missing textures.
      makeCopies(64, 64);
      EXPECT_FALSE(encoder.createSession(luid_, handles_, 0, 30000));
      uint32_t slot = 9;
      EXPECT_FALSE(encoder.encodeFrame(0, &slot, 1));
    }
  }
  // The last case left the path of a library that does not exist, and SetUpTestSuite runs once, so
  // the following tests depend on this being restored.
  setenv("PROSKET_NVENC_LIBRARY", PROSKET_TEST_NVENC_LIBRARY, 1);
  unsetenv("PROSKET_NVENC_MAX_VERSION");
}

// Each refusal is tried with the other arguments in order, so that it has one cause. The encoder
// that was refused several times must still open a session at the end.
TEST_F(TesmorNVENCTest, SessionNeedsTwoHandlesOfOneSizeOnAKnownAdapter) {
  TesmorNVENC encoder;
  EXPECT_FALSE(encoder.createSession(luid_, nullptr, 0, 30000));
  makeCopies(64, 64);
  const HANDLE oneMissing[2] = {handles_[0], nullptr};
  EXPECT_FALSE(encoder.createSession(luid_, oneMissing, 0, 30000));

  makeCopies(64, 64, 64, 48);
  EXPECT_FALSE(encoder.createSession(luid_, handles_, 0, 30000));
  EXPECT_TRUE(encoder.outputBitstreams().empty());
  // Both handles were opened, so both are closed.
  EXPECT_FALSE(swdCloseHandle(handles_[0]));
  EXPECT_FALSE(swdCloseHandle(handles_[1]));

  // A new pair is needed because the attempt with two sizes has closed the previous handles.
  makeCopies(64, 64);
  {
    // The device is made once, on the first adapter asked for: a fresh encoder.
    TesmorNVENC elsewhere;
    EXPECT_FALSE(elsewhere.createSession(LUID{0x7777, 0x7777}, handles_, 0, 30000));
  }
  EXPECT_FALSE(encoder.createSession(luid_, handles_, 0, 0));  // no frame duration to give
  // These are the same handles that went through the two refusals above. They still have to open,
  // so an unknown adapter or a zero frame rate must be turned down before the handles are used up.
  EXPECT_TRUE(encoder.createSession(luid_, handles_, 0, 30000));
  EXPECT_EQ(TesmorNVENC::kOutputBufferCount, encoder.outputBitstreams().size());
  EXPECT_NE(nullptr, encoder.encoderSession());
}

TEST_F(TesmorNVENCTest, SessionIsInitialisedAsTheStandInReports) {
  TesmorNVENC encoder;
  ASSERT_TRUE(open(encoder, 64, 48, 0, 30000));
  uint32_t slot = 9;
  ASSERT_TRUE(encoder.encodeFrame(0, &slot, 1));
  MemorySink sink;
  ASSERT_TRUE(encoder.collectOutput(slot, &sink));
  NvencStandInReport r = standIn().report();
  EXPECT_EQ(30000u, r.frameRateNum);
  EXPECT_EQ(1000u, r.frameRateDen);
  // The duration is in whole milliseconds: 30000 / 1000 is 30 frames per second, and 1000 / 30 =
  // 33.3 is cut to 33.
  EXPECT_EQ(33, encoder.frameDuration());
  EXPECT_EQ(33u, r.lastInputDuration);
  EXPECT_EQ(uint32_t(NV_ENC_PARAMS_RC_VBR), r.rateControlMode);
  EXPECT_EQ(250u, r.gopLength);
  EXPECT_EQ(1, r.frameIntervalP);
  EXPECT_EQ(1u, r.enableEncodeAsync);
  EXPECT_EQ(uint32_t(NV_ENC_TUNING_INFO_HIGH_QUALITY), r.tuningInfo);
  // R8G8B8A8 copies hold bytes R, G, B, A: ABGR in the encoder's word order.
  EXPECT_EQ(uint32_t(NV_ENC_BUFFER_FORMAT_ABGR), r.registeredFormats[0]);
  EXPECT_EQ(uint32_t(NV_ENC_BUFFER_FORMAT_ABGR), r.registeredFormats[1]);

  uint8_t headers[4096];
  const uint32_t size = encoder.sequenceParameters(headers, sizeof(headers));
  ASSERT_GT(size, 5u);
  // Bytes 0 to 3 are the Annex B start code, so byte 4 is the first NAL header. The low five bits
  // of 0x67 are 7, the type of a sequence parameter set.
  EXPECT_EQ(0x67, headers[4]) << "a sequence parameter set comes first";
  EXPECT_EQ(0u, encoder.sequenceParameters(headers, 4));

  struct Rates {
    int preset;
    uint32_t average, maximum;
  };
  // A frame of 1920 x 1080 has 2073600 pixels. Presets 0, 1 and 2 give 8, 3 and 1 bits per second
  // for each pixel, so preset 1 gives 3 * 2073600 = 6220800. The maximum is three times the
  // average in each row, including those outside the range 0 to 2.
  const Rates rates[] = {
      {0, 16588800, 49766400},  {1, 6220800, 18662400},
      {2, 2073600, 6220800},    {3, 10000000, 30000000},  // the preset's own average
      {-1, 10000000, 30000000},
  };
  for (const Rates& rate : rates) {
    SCOPED_TRACE(rate.preset);
    // The same encoder is opened again in each round, so this also covers createSession on an
    // encoder that already has a session.
    ASSERT_TRUE(open(encoder, 1920, 1080, rate.preset, 60000));
    r = standIn().report();
    EXPECT_EQ(1920u, r.encodeWidth);
    EXPECT_EQ(1080u, r.encodeHeight);
    EXPECT_EQ(rate.average, r.averageBitRate);
    EXPECT_EQ(rate.maximum, r.maxBitRate);
    // 1000 / 60 = 16.7 gives 16, which shows that the duration is cut off and not rounded.
    EXPECT_EQ(16, encoder.frameDuration());
  }
}

// Encodes `frames` through the encoding thread into a sink, alternating the two copies.
std::vector<Packet> encodeThroughThread(TesmorNVENC& encoder, const std::vector<Rgba>& frames,
                                        const std::function<void(int, const Rgba&)>& fill) {
  MemorySink sink;
  // The collector starts before the first submission and runs beside the loop, so more frames than
  // there are slots can be encoded. It holds pointers to the encoder and the local sink and is
  // joined before either goes away.
  std::thread collector(encodingThreadMain, &encoder, &sink, TesmorNVENC::kOutputBufferCount);
  for (size_t i = 0; i < frames.size(); ++i) {
    const int index = int(i % 2);
    fill(index, frames[i]);
    uint32_t slot = 9;
    EXPECT_TRUE(encoder.encodeFrame(index, &slot, 1));
    // Slots are handed out in ring order: frame 3 goes into slot 3, frame 4 into slot 0 again and
    // frame 5 into slot 1.
    EXPECT_EQ(i % TesmorNVENC::kOutputBufferCount, slot);
  }
  // The flush comes before the join because ending the stream is what lets the collector finish.
  // After the join no thread writes to the sink any more, so the packets returned are complete.
  EXPECT_TRUE(encoder.flush());
  collector.join();
  return sink.packets();
}

TEST_F(TesmorNVENCTest, PrimaryColoursKeepTheirColour) {
  constexpr uint32_t w = 128, h = 96;
  TesmorNVENC encoder;
  ASSERT_TRUE(open(encoder, w, h, 0));
  const uint8_t colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  std::vector<Rgba> frames;
  // Eight equal frames for each colour give the encoder time to settle after the abrupt change.
  for (const auto& c : colours)
    for (int i = 0; i < 8; ++i) frames.push_back(solid(w, h, c[0], c[1], c[2]));
  std::vector<Packet> packets =
      encodeThroughThread(encoder, frames, [&](int i, const Rgba& p) { fill(i, p, w); });
  std::vector<std::vector<uint8_t>> decoded = decode(packets, w, h);
  ASSERT_EQ(frames.size(), decoded.size());
  for (int c = 0; c < 3; ++c) {
    // Takes the last frame of each run, at index 7, 15 and 23. Swapped red and blue channels would
    // miss by about 255, far beyond the tolerance of 8 left for lossy coding and colour
    // conversion.
    const std::array<double, 3> mean = meanColour(decoded[c * 8 + 7]);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(colours[c][k], mean[k], 8.0) << "colour " << c << " channel " << k;
  }
}

TEST_F(TesmorNVENCTest, MovingPatternDecodesFrameForFrame) {
  constexpr uint32_t w = 160, h = 96;
  TesmorNVENC encoder;
  ASSERT_TRUE(open(encoder, w, h, 0));
  std::vector<Rgba> frames;
  for (int i = 0; i < 60; ++i) frames.push_back(movingPattern(w, h, i));
  std::vector<Packet> packets =
      encodeThroughThread(encoder, frames, [&](int i, const Rgba& p) { fill(i, p, w); });
  // One packet for each picture lets the decoded frames be compared with the sources by index.
  ASSERT_EQ(60u, packets.size());
  EXPECT_TRUE(packets[0].key);
  std::vector<std::vector<uint8_t>> decoded = decode(packets, w, h);
  ASSERT_EQ(60u, decoded.size());
  double squared = 0;
  size_t count = 0;
  for (size_t f = 0; f < decoded.size(); ++f)
    for (size_t p = 0; p < size_t(w) * h; ++p)
      for (int k = 0; k < 3; ++k) {
        // Decoded pixels take three bytes and source pixels four, hence the two strides; the
        // source's alpha is left out.
        const double d = double(decoded[f][p * 3 + k]) - frames[f][p * 4 + k];
        squared += d * d;
        ++count;
      }
  // Peak signal-to-noise ratio over all frames and channels. The limit of 30 dB allows a mean
  // squared error of 65025 / 1000 = 65, or about 8 levels of 255.
  const double psnr = 10.0 * std::log10(255.0 * 255.0 / (squared / double(count)));
  EXPECT_GE(psnr, 30.0);
}

// Follows the map and unmap counters: pictures repeated from one input share a mapping, which has
// to last until the final one has been collected.
TEST_F(TesmorNVENCTest, RepeatsShareOneMappingUntilTheLastIsCollected) {
  TesmorNVENC encoder;
  ASSERT_TRUE(open(encoder, 64, 48));
  fill(1, solid(64, 48, 10, 200, 30), 64);
  uint32_t slot = 9;
  ASSERT_TRUE(encoder.encodeFrame(1, &slot, 0));
  NvencStandInReport r = standIn().report();
  EXPECT_EQ(1u, r.maps);
  EXPECT_EQ(1u, r.unmaps);
  EXPECT_EQ(0u, r.pictures);
  // With nothing submitted the slot variable keeps its earlier value.
  EXPECT_EQ(9u, slot);
  // Only the two copies exist.
  EXPECT_FALSE(encoder.encodeFrame(2, &slot, 1));
  EXPECT_FALSE(encoder.encodeFrame(-1, &slot, 1));
  EXPECT_EQ(1u, standIn().report().maps);

  ASSERT_TRUE(encoder.encodeFrame(1, &slot, 3));
  // The three repeats take slots 0, 1 and 2, and the last one is returned. The map count rises
  // from 1 to 2, not to 4.
  EXPECT_EQ(2u, slot);
  r = standIn().report();
  EXPECT_EQ(2u, r.maps);
  EXPECT_EQ(3u, r.pictures);
  MemorySink sink;
  for (uint32_t s = 0; s < 3; ++s) {
    // The single unmap is still the one from the call with no repeats; the second appears after
    // slot 2 has been collected.
    EXPECT_EQ(1u, standIn().report().unmaps) << "before collecting slot " << s;
    ASSERT_TRUE(encoder.collectOutput(s, &sink));
  }
  EXPECT_EQ(2u, standIn().report().unmaps);
  EXPECT_EQ(3u, sink.packets().size());

  // A packet the sink refuses is logged and dropped, and encoding goes on.
  std::vector<std::string> log;
  const LogHandler saved = globalLogHandler();
  globalLogHandler() = {[](void* user, const char* text, int, int) {
                          static_cast<std::vector<std::string>*>(user)->push_back(text);
                        },
                        &log};
  sink.refuse(true);
  ASSERT_TRUE(encoder.encodeFrame(0, &slot, 1));
  EXPECT_EQ(3u, slot);
  EXPECT_TRUE(encoder.collectOutput(3, &sink));
  sink.refuse(false);
  // The handler writes through a pointer to the local log vector, so the saved one is put back
  // before that vector is checked.
  globalLogHandler() = saved;
  ASSERT_EQ(1u, log.size());
  // The 3 fits both the fourth picture counted from 0 and its slot, so this text alone does not
  // tell which of them is printed.
  EXPECT_EQ("Error writing video frame 3\n", log[0]);
  ASSERT_TRUE(encoder.encodeFrame(0, &slot, 1));
  EXPECT_EQ(0u, slot);
  EXPECT_TRUE(encoder.collectOutput(0, &sink));
  // Three repeats, the refused packet and the one after it make five, as the sink keeps what it
  // refuses.
  EXPECT_EQ(5u, decode(sink.packets(), 64, 48).size());
}

TEST_F(TesmorNVENCTest, CollectingTimeOutFailsTheNextSubmission) {
  TesmorNVENC encoder(kShortWaits);
  ASSERT_TRUE(open(encoder, 64, 48));
  // With the output held, the picture does not finish and collectOutput runs into the shortened
  // wait limit while one is pending.
  standIn().hold(1);
  uint32_t slot = 9;
  ASSERT_TRUE(encoder.encodeFrame(0, &slot, 1));
  MemorySink sink;
  EXPECT_FALSE(encoder.collectOutput(0, &sink));
  EXPECT_TRUE(encoder.failed());
  try {
    encoder.encodeFrame(1, &slot, 1);
    ADD_FAILURE() << "no exception";
  } catch (const TesmorNVENCException& e) {
    EXPECT_EQ(20, e.code());
    EXPECT_STREQ("Error getting encoded result", e.what());
  }
  // The hold is lifted first so that flush can wait for the pending picture successfully. The
  // flush then also clears the failure flag.
  standIn().hold(0);
  EXPECT_TRUE(encoder.flush());
  EXPECT_FALSE(encoder.failed());
}

TEST_F(TesmorNVENCTest, FourBusySlotsThrowInsteadOfOverwriting) {
  TesmorNVENC encoder(kShortWaits);
  ASSERT_TRUE(open(encoder, 64, 48));
  standIn().hold(1);
  uint32_t slot = 9;
  for (uint32_t i = 0; i < 4; ++i) {
    // The red levels are 0, 60, 120 and 180. All four pictures use texture 0, so their colours
    // also show that each one kept the content it had when submitted.
    fill(0, solid(64, 48, uint8_t(60 * i), 0, 0), 64);
    ASSERT_TRUE(encoder.encodeFrame(0, &slot, 1));
    EXPECT_EQ(i, slot);
  }
  try {
    // The fifth picture would need slot 0, which has not been collected, so the call waits for the
    // limit and throws.
    encoder.encodeFrame(0, &slot, 1);
    ADD_FAILURE() << "no exception";
  } catch (const TesmorNVENCException& e) {
    EXPECT_EQ(20, e.code());
    EXPECT_STREQ("Error getting encoded result", e.what());
  }
  EXPECT_TRUE(encoder.failed());
  // The refused call must leave no trace: the slot variable still names the last good submission
  // and the picture count stays at 4.
  EXPECT_EQ(3u, slot);
  EXPECT_EQ(4u, standIn().report().pictures);
  // The four pictures in flight are the four submitted, intact.
  standIn().hold(0);
  MemorySink sink;
  // Pictures submitted before the failure can still be collected although failed() is true.
  for (uint32_t s = 0; s < 4; ++s) ASSERT_TRUE(encoder.collectOutput(s, &sink));
  std::vector<std::vector<uint8_t>> decoded = decode(sink.packets(), 64, 48);
  ASSERT_EQ(4u, decoded.size());
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(60.0 * i, meanColour(decoded[i])[0], 8.0) << "picture " << i;
}

TEST_F(TesmorNVENCTest, FlushWithNothingSubmittedEndsTheStream) {
  TesmorNVENC encoder;
  ASSERT_TRUE(open(encoder, 64, 48));
  MemorySink sink;
  std::thread collector(encodingThreadMain, &encoder, &sink, TesmorNVENC::kOutputBufferCount);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(encoder.flush());
  collector.join();
  // Finishing below the wait limit shows that the idle collector was woken by the flush and did
  // not sit out a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(NvencTimings().waitLimitMs));
  EXPECT_EQ(1u, standIn().report().endOfStreams);
  EXPECT_EQ(nullptr, encoder.encoderSession());
  EXPECT_TRUE(encoder.outputBitstreams().empty());
  EXPECT_TRUE(sink.packets().empty());
  uint32_t slot = 9;
  // After a flush there is no session, so submitting returns false and does not throw.
  EXPECT_FALSE(encoder.encodeFrame(0, &slot, 1));
}

}  // namespace

// The video encoder's throughput: 300 frames at 1280 x 720 through TesmorNVENC and the
// stand-in's function table (texture write, colour conversion at submission, encoding on
// the stand-in's thread, collection on an encoding thread), against the same frames
// converted and encoded by libavcodec's libx264 directly on one thread with the same
// settings. Counters: frames per second.
#include <benchmark/benchmark.h>

#include <swd/d3d12.h>
#include <swd/swd.h>

#include <directx/d3dx12.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/encoding_thread.h"
#include "app/tesmor_nvenc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = 300, kFrameRate = 30000;
constexpr int kQualityPreset = 1;

// A wide smooth image; frame i is the window starting 4 i pixels in.
struct Source {
  // The last frame, 299, starts at pixel 4 x 299 = 1196 and ends at 2476, inside the 2480 columns.
  // This has to be declared before pixels, whose initialiser reads it.
  uint32_t wide = kWidth + 4 * kFrames;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(wide) * kHeight * 4);
  Source() {
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < wide; ++x) {
        uint8_t* p = &pixels[(size_t(y) * wide + x) * 4];
        p[0] = uint8_t(127.5 + 127.5 * std::sin(x * 0.021 + y * 0.003));
        p[1] = uint8_t(127.5 + 127.5 * std::cos(y * 0.017 - x * 0.005));
        p[2] = uint8_t((x ^ y) & 0xFF);
        p[3] = 255;
      }
  }
  // Moves on by 4 pixels of 4 bytes for each frame. The result is a view into the wide image, not
  // a packed frame: its rows are pitch() = 9920 bytes apart, though only 5120 of them belong to
  // the frame.
  const uint8_t* frame(uint32_t i) const { return pixels.data() + size_t(4) * 4 * i; }
  uint32_t pitch() const { return wide * 4; }
};

const Source& source() {
  static Source* s = new Source;
  return *s;
}

// The counters are plain integers: the collecting thread writes them, so the benchmark may read
// them only after joining it.
class CountingSink : public VideoPacketSink {
 public:
  bool writePacket(const uint8_t*, uint32_t size, bool) override {
    bytes += size;
    ++packets;
    return true;
  }
  uint64_t bytes = 0;
  uint32_t packets = 0;
};

void BM_StandInThroughFunctionTable(benchmark::State& state) {
  setenv("PROSKET_NVENC_LIBRARY", PROSKET_BENCH_NVENC_LIBRARY, 1);
  IDXGIFactory4* factory = nullptr;
  CreateDXGIFactory1(IID_PPV_ARGS(&factory));
  IDXGIAdapter1* adapter = nullptr;
  factory->EnumAdapters1(0, &adapter);
  factory->Release();
  ID3D12Device* device = nullptr;
  D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device));
  adapter->Release();
  ID3D12Resource* textures[2] = {};
  CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_DEFAULT);
  CD3DX12_RESOURCE_DESC desc =
      CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_R8G8B8A8_UNORM, kWidth, kHeight, 1, 1);
  // The heap has to be shared for CreateSharedHandle below to accept the textures.
  for (ID3D12Resource*& t : textures)
    device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_SHARED, &desc, D3D12_RESOURCE_STATE_COMMON,
                                    nullptr, IID_PPV_ARGS(&t));
  TesmorNVENC encoder;
  for (auto _ : state) {
    HANDLE handles[2];
    for (int i = 0; i < 2; ++i)
      device->CreateSharedHandle(textures[i], nullptr, GENERIC_ALL, nullptr, &handles[i]);
    if (!encoder.createSession(device->GetAdapterLuid(), handles, kQualityPreset, kFrameRate)) {
      state.SkipWithError("no session");
      break;
    }
    CountingSink sink;
    // Runs alongside the submission loop and holds pointers to encoder and sink, so it must be
    // joined before sink goes out of scope.
    std::thread collector(encodingThreadMain, &encoder, &sink, TesmorNVENC::kOutputBufferCount);
    for (uint32_t f = 0; f < kFrames; ++f) {
      // The source pitch makes the copy step over the columns outside this frame's window. Frames
      // alternate between the two textures, and encodeFrame gets the index of the one just
      // written.
      textures[f % 2]->WriteToSubresource(0, nullptr, source().frame(f), source().pitch(), 0);
      uint32_t slot;
      encoder.encodeFrame(int(f % 2), &slot, 1);
    }
    encoder.flush();
    collector.join();
    if (sink.packets != kFrames) state.SkipWithError("packets missing");
  }
  state.counters["fps"] =
      benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  for (ID3D12Resource* t : textures) t->Release();
  device->Release();
}

void BM_Libx264Directly(benchmark::State& state) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    // The settings the stand-in opens a session with for this preset and size.
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = kWidth;
    c->height = kHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->framerate = AVRational{int(kFrameRate), 1000};
    // The inverse of the frame rate, 30000 / 1000 = 30 fps, so a pts step of 1 is one frame and
    // the frame index can serve as pts.
    c->time_base = AVRational{1000, int(kFrameRate)};
    c->gop_size = 250;
    c->max_b_frames = 0;
    // 1280 x 720 x 3 = 2,764,800 bits per second; the peak is three times that, 8,294,400, and the
    // rate buffer holds one second of the peak.
    c->bit_rate = int64_t(kWidth) * kHeight * 3;
    c->rc_max_rate = c->bit_rate * 3;
    c->rc_buffer_size = int(c->rc_max_rate);
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_range = AVCOL_RANGE_MPEG;
    // The preset and tune have to be set before avcodec_open2 to take effect. zerolatency turns
    // off the lookahead and the frame delay that comes with it.
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
      state.SkipWithError("libx264 refused");
      break;
    }
    SwsContext* convert = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGBA, kWidth, kHeight,
                                         AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    uint32_t packets = 0;
    auto receive = [&] {
      // Stops on any nonzero result: EAGAIN when the encoder wants more input, or end of stream
      // after draining.
      while (avcodec_receive_packet(c, packet) == 0) {
        ++packets;
        av_packet_unref(packet);
      }
    };
    for (uint32_t f = 0; f < kFrames; ++f) {
      for (uint32_t y = 0; y < kHeight; ++y)
        std::memcpy(&rgba[size_t(y) * kWidth * 4], source().frame(f) + size_t(y) * source().pitch(),
                    kWidth * 4);
      // The encoder may still hold a reference to the buffer of the previous frame; this makes
      // sure the frame has a buffer of its own before sws_scale overwrites it.
      av_frame_make_writable(frame);
      const uint8_t* planes[1] = {rgba.data()};
      const int strides[1] = {int(kWidth * 4)};
      sws_scale(convert, planes, strides, 0, kHeight, frame->data, frame->linesize);
      frame->pts = f;
      avcodec_send_frame(c, frame);
      receive();
    }
    // A null frame switches the encoder to draining, so the last receive collects any packets it
    // still holds; the count checked below depends on that.
    avcodec_send_frame(c, nullptr);
    receive();
    if (packets != kFrames) state.SkipWithError("packets missing");
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(convert);
    avcodec_free_context(&c);
  }
  state.counters["fps"] =
      benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

// One iteration is already a full run of 300 frames; the three repetitions show how much the
// result varies.
BENCHMARK(BM_Libx264Directly)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_StandInThroughFunctionTable)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_WARNING);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

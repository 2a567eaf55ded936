// The viewport capture's throughput: 300 prepared frames at 1280 x 720 and 30 fps
// written into the encode copies and submitted through VideoCapture (the encoder
// stand-in converts and encodes, the encoding thread muxes into an MP4 file), against
// the same frames piped into `ffmpeg -f rawvideo -pix_fmt rgba -s 1280x720 -r 30 -i -
// -c:v libx264 -preset veryfast -tune zerolatency -f null -`. Counters: frames per
// second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <swd/d3d12.h>
#include <swd/swd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/capture_test_support.h"
#include "app/video_capture.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = 300, kFrameRate = 30000;

// 300 frames of smooth moving bands, tightly packed RGBA.
const std::vector<std::vector<uint8_t>>& frames() {
  static auto* all = [] {
    auto* list = new std::vector<std::vector<uint8_t>>(kFrames);
    for (uint32_t f = 0; f < kFrames; ++f) {
      auto& pixels = (*list)[f];
      pixels.resize(size_t(kWidth) * kHeight * 4);
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
          uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
          const uint32_t u = x + 4 * f;
          p[0] = uint8_t(127.5 + 127.5 * std::sin(u * 0.021 + y * 0.003));
          p[1] = uint8_t(127.5 + 127.5 * std::cos(y * 0.017 - u * 0.005));
          p[2] = uint8_t((u ^ y) & 0xFF);
          p[3] = 255;
        }
    }
    return list;
  }();
  return *all;
}

void BM_CapturePipelineToMp4(benchmark::State& state) {
  setenv("PROSKET_NVENC_LIBRARY", PROSKET_BENCH_NVENC_LIBRARY, 1);
  frames();
  ID3D12Device* device = createDevice0();
  const std::string file =
      (std::filesystem::temp_directory_path() / ("prosket_capture_bench_" + std::to_string(::getpid()) + ".mp4"))
          .string();
  {
    VideoCapture capture(device, [] { return nullptr; });
    capture.resize(kWidth, kHeight);
    for (auto _ : state) {
      if (!capture.startEncoding(file, 0, 0, 1, kFrameRate, false)) {
        state.SkipWithError(capture.errorText().c_str());
        break;
      }
      for (uint32_t f = 0; f < kFrames; ++f) {
        capture.encodeCopy(int(f % 2))->WriteToSubresource(0, nullptr, frames()[f].data(), kWidth * 4, 0);
        capture.submitFrame(int(f % 2), 1);
      }
      if (!capture.stopEncoding()) state.SkipWithError("capture failed");
    }
  }
  std::filesystem::remove(file);
  device->Release();
  state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_FfmpegLibx264(benchmark::State& state) {
  frames();
  const std::string command = std::string(PROSKET_BENCH_FFMPEG) +
                              " -loglevel error -f rawvideo -pix_fmt rgba -s 1280x720 -r 30 -i -"
                              " -c:v libx264 -preset veryfast -tune zerolatency -f null -";
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) {
      state.SkipWithError("no ffmpeg");
      break;
    }
    for (const auto& frame : frames()) std::fwrite(frame.data(), 1, frame.size(), pipe);
    if (::pclose(pipe) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_FfmpegLibx264)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_CapturePipelineToMp4)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_WARNING);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

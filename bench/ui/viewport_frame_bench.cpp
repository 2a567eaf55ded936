// The viewport's frame hand-over, offscreen, for a 1280 x 720 frame:
// BM_FrameHandOverAndPaint/<format>: the presenter's hand-over (a copy into the
// mailbox) and the viewport's paint of it into its backing store; format 0 is the swap
// chain's R, G, B, A byte order, 1 is B, G, R, A.
// BM_FrameCopyAnchor: the anchor, one memcpy of the frame's bytes. The hand-over and
// paint should take at most three times as long.
#include <benchmark/benchmark.h>

#include "offscreen_bench.h"

#include <QApplication>
#include <QWindow>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/tesmor_viewport_widget.h"

namespace {

constexpr int frameWidth = 1280;
constexpr int frameHeight = 720;

std::vector<std::uint8_t> framePixels() {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frameWidth) * frameHeight * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return bytes;
}

void BM_FrameHandOverAndPaint(benchmark::State& state) {
  const FramePixelFormat format = state.range(0) == 0 ? FramePixelFormat::Rgba8 : FramePixelFormat::Bgra8;
  const std::vector<std::uint8_t> pixels = framePixels();
  TesmorViewportWidget viewport(nullptr, nullptr);
  viewport.resize(frameWidth, frameHeight);
  showExposed(viewport);
  for (auto _ : state) {
    viewport.frames().handOver(pixels.data(), frameWidth, frameHeight, frameWidth * 4, format);
    viewport.repaint();
  }
  if (viewport.shownFrame().serial != viewport.frames().handOverCount()) std::abort();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_FrameHandOverAndPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FrameCopyAnchor(benchmark::State& state) {
  const std::vector<std::uint8_t> pixels = framePixels();
  std::vector<std::uint8_t> copy(pixels.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), pixels.data(), pixels.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_FrameCopyAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

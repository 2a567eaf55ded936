// The smooth reduction of the window front end against the toolkit's high-quality
// scaling of the same picture: 4096 x 4096 to 512 x 512.
#include <benchmark/benchmark.h>
#include <wx/image.h>
#include <wx/init.h>

#include "frontends/wx/image_helpers.h"

namespace {

// Two benchmarks shrink one shared synthetic picture, the first with a Resampler and
// wxfe::reduceImage, the second with wxImage::Scale. The picture is filled once, on the first
// call, and handed out by const reference, so both work on the same 48 MiB of RGB data.
const wxImage& picture() {
  static wxImage image = [] {
    wxImage i(4096, 4096, false);
    unsigned char* p = i.GetData();
    for (int y = 0; y < 4096; ++y)
      for (int x = 0; x < 4096; ++x, p += 3) {
        // The casts keep the low byte: at x = 300, y = 5 the pixel is 41, 137, 25.
        p[0] = static_cast<unsigned char>(x ^ y);
        p[1] = static_cast<unsigned char>(x * 3 + y);
        p[2] = static_cast<unsigned char>(y * 5);
      }
    return i;
  }();
  return image;
}

void ReduceImage(benchmark::State& state) {
  wxfe::Resampler resampler;
  for (auto _ : state) {
    wxImage out;
    wxfe::reduceImage(resampler, out, picture(), 512, 512);
    benchmark::DoNotOptimize(out.GetData());
  }
}

// The anchor.
void WxRescaleHigh(benchmark::State& state) {
  for (auto _ : state) {
    wxImage out = picture().Scale(512, 512, wxIMAGE_QUALITY_HIGH);
    benchmark::DoNotOptimize(out.GetData());
  }
}

BENCHMARK(ReduceImage)->Unit(benchmark::kMillisecond);
BENCHMARK(WxRescaleHigh)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The toolkit object must outlive the benchmark runs, hence a main of its own.
  wxInitializer toolkit;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

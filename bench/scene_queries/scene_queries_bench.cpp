// Device 0's short queries, each with its anchor measured in the same run:
//   BM_SubmitAndWait      an empty execute, signal and wait on device 0 (the dispatch floor)
//   BM_PickRoundTrip      findHitAtPixel on the built-in "primitives" at 160 x 90
//   BM_ParallelScan       row and column prefix sums of 2048 x 2048 luminances with TBB's
//                         parallel_scan on 8 threads
//   BM_ImportanceMap2048  buildEnvironmentImportanceMap of a 2048 x 2048 float texture
//                         (BM_ImportanceMapStages: its time by stage)
// and the parts of the map's floor, for its figure: one pass over the 64 MB source on 8
// threads (BM_SourcePass), the creation of a texture of the map's size in kept memory,
// which clears it (BM_MapCreation; device 0's map is now created without), and the
// device's copy of the scratch texture into it with its submit-and-wait (BM_MapCopy).
// The map makes 26 round trips of BM_SubmitAndWait. It is timed after one untimed map, over
// as many maps as the library runs for its time, as the scan is: the first few maps after
// the set-up run slower than the ones after them.
#include "renderer/scene/testing/scene_rig.h"  // the plug-in headers before the Direct3D ones

#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_scan.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/resources.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "renderer/textures/texture_manager.h"

namespace {

using zedx::testing::BuiltinImporter;
using zedx::testing::SceneRig;

constexpr uint32_t kMap = 2048;

void quiet(void*, const char*, int, int) {}

// The texture manager's slots in the scene's table, so the map samples the source.
class ManagerResources : public zedx::SceneResourceSource {
 public:
  ManagerResources(zedx::TextureManager& manager, int devices) : manager_(manager), info_(size_t(devices)) {}
  int textureCount() override { return manager_.textureCount(); }
  zedx::ComRef<ID3D12Resource> uploadTextureInfo(int d, D3D12_CPU_DESCRIPTOR_HANDLE first, uint32_t increment,
                                                 uint32_t* words) override {
    int count = 0;
    info_[size_t(d)] = manager_.uploadTextureInfo(d, first, increment, &count);
    *words = uint32_t(count);
    return info_[size_t(d)].resource();
  }

 private:
  zedx::TextureManager& manager_;
  std::vector<zedx::GpuAllocationHandle> info_;
};

struct PickScene {
  BuiltinImporter importer;
  SceneRig rig{&importer, 160, 90};
  PickScene() {
    zedx::Scene& s = rig.scene();
    s.loadScene("primitives.zescene", 255, false, nullptr, nullptr, nullptr, nullptr, false);
    s.setViewportSize(90, 160);
    rig.dispatch->buildPipelines();
    rig.rebuild();
  }
};

void BM_SubmitAndWait(benchmark::State& state) {
  globalLogHandler() = {&quiet, nullptr};
  PickScene scene;
  zedx::CommandWrapper& commands = *scene.rig.devices[0].cmdWrapper;
  for (auto _ : state) {
    commands.executeAndSignal();
    commands.waitForGpu();
  }
}
BENCHMARK(BM_SubmitAndWait)->Unit(benchmark::kMicrosecond);

void BM_PickRoundTrip(benchmark::State& state) {
  globalLogHandler() = {&quiet, nullptr};
  PickScene scene;
  int32_t id = 0;
  for (auto _ : state) {
    id += scene.rig.scene().findHitAtPixel(36, 49, 0).id;
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_PickRoundTrip)->Unit(benchmark::kMicrosecond);

std::vector<float> weights() {
  std::vector<float> w(size_t(kMap) * kMap);
  for (uint32_t y = 0; y < kMap; ++y)
    for (uint32_t x = 0; x < kMap; ++x) w[size_t(y) * kMap + x] = 0.5f + 0.5f * std::sin(float(x * 13 + y * 7));
  return w;
}

void BM_ParallelScan(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
  const std::vector<float> source = weights();
  std::vector<float> rows(source.size()), sums(kMap), marginal(kMap);
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, kMap), [&](const tbb::blocked_range<uint32_t>& r) {
      for (uint32_t y = r.begin(); y < r.end(); ++y) {
        const float* in = &source[size_t(y) * kMap];
        float* out = &rows[size_t(y) * kMap];
        tbb::parallel_scan(
            tbb::blocked_range<uint32_t>(0, kMap), 0.0f,
            [&](const tbb::blocked_range<uint32_t>& c, float sum, bool final) {
              for (uint32_t x = c.begin(); x < c.end(); ++x) {
                sum += in[x];
                if (final) out[x] = sum;
              }
              return sum;
            },
            [](float a, float b) { return a + b; });
        sums[y] = out[kMap - 1];
      }
    });
    tbb::parallel_scan(
        tbb::blocked_range<uint32_t>(0, kMap), 0.0f,
        [&](const tbb::blocked_range<uint32_t>& c, float sum, bool final) {
          for (uint32_t y = c.begin(); y < c.end(); ++y) {
            sum += sums[y];
            if (final) marginal[y] = sum;
          }
          return sum;
        },
        [](float a, float b) { return a + b; });
    benchmark::DoNotOptimize(marginal.data());
  }
}
BENCHMARK(BM_ParallelScan)->Unit(benchmark::kMillisecond);

// A scene on the software device whose texture manager holds the 2048 x 2048 source.
struct MapScene {
  SceneRig rig;
  zedx::TextureManager manager{rig.devices.devices(), &rig.threads, 1};
  ManagerResources resources{manager, rig.deviceCount()};
  zedx::TextureHandle source;

  MapScene() {
    zedx::Scene& s = rig.scene();
    s.textureManager = &manager;
    s.resources = &resources;
    source = manager.createFromData(kMap, kMap, 4, false, nullptr, false);
    const std::vector<float> w = weights();
    std::vector<float> rgba(size_t(kMap) * kMap * 4);
    for (size_t i = 0; i < w.size(); ++i) rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = w[i];
    manager.updateData(source, rgba.data(), rgba.size() * 4, kMap * 16);
    s.loadScene(nullptr, 255, false, nullptr, nullptr, nullptr, nullptr, false);
    rig.dispatch->buildPipelines();
    rig.rebuild();
    // One untimed map first: the process's first map pays the fresh pages of its textures,
    // which the device keeps for the maps after it.
    build();
  }
  ~MapScene() { rig.devices[0].cmdWrapper->waitForGpu(); }
  zedx::TextureHandle build() { return rig.scene().buildEnvironmentImportanceMap(source, kMap, kMap, 1); }
};

void BM_ImportanceMap2048(benchmark::State& state) {
  globalLogHandler() = {&quiet, nullptr};
  MapScene scene;
  for (auto _ : state) {
    zedx::TextureHandle map = scene.build();
    benchmark::DoNotOptimize(map.slot());
  }
}
BENCHMARK(BM_ImportanceMap2048)->Unit(benchmark::kMillisecond);

// The map's time by part, in microseconds a map, from the moments its passes start: stage
// 0 (the rows' work), a pass with no work on average (stages 1 and 2, stage 3 before its
// last pass, stage 4), stage 3's last pass (the marginal), and stage 5 with the copy and
// the release after it.
void BM_ImportanceMapStages(benchmark::State& state) {
  globalLogHandler() = {&quiet, nullptr};
  MapScene scene;
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> starts;
  std::vector<int32_t> stages;
  std::vector<bool> lasts;
  scene.rig.scene().onImportanceMapPass = [&](const HLSLControlData& control, uint32_t, uint32_t) {
    starts.push_back(Clock::now());
    stages.push_back(control.createImpMap.stage);
    lasts.push_back(control.createImpMap.isLastPass != 0);
  };
  double stage0 = 0, empty = 0, marginal = 0, tail = 0;
  uint64_t emptyPasses = 0;
  for (auto _ : state) {
    starts.clear();
    stages.clear();
    lasts.clear();
    zedx::TextureHandle map = scene.build();
    starts.push_back(Clock::now());
    benchmark::DoNotOptimize(map.slot());
    for (size_t p = 0; p + 1 < starts.size(); ++p) {
      const double us = std::chrono::duration<double, std::micro>(starts[p + 1] - starts[p]).count();
      if (stages[p] == 0) {
        stage0 += us;
      } else if (stages[p] == 5) {
        tail += us;
      } else if (stages[p] == 3 && lasts[p]) {
        marginal += us;
      } else {
        empty += us;
        ++emptyPasses;
      }
    }
  }
  const double maps = double(state.iterations());
  state.counters["stage0_us"] = stage0 / maps;
  state.counters["empty_pass_us"] = emptyPasses ? empty / double(emptyPasses) : 0.0;
  state.counters["marginal_us"] = marginal / maps;
  state.counters["stage5_copy_us"] = tail / maps;
}
BENCHMARK(BM_ImportanceMapStages)->Unit(benchmark::kMillisecond);

// Reads every byte of the RGBA float source once, a row's luminance summed per row.
void BM_SourcePass(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
  const std::vector<float> w = weights();
  std::vector<float> rgba(size_t(kMap) * kMap * 4);
  for (size_t i = 0; i < w.size(); ++i) rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = w[i];
  std::vector<float> sums(kMap);
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, kMap), [&](const tbb::blocked_range<uint32_t>& r) {
      for (uint32_t y = r.begin(); y < r.end(); ++y) {
        const float* t = &rgba[size_t(y) * kMap * 4];
        float a = 0, b = 0, c = 0, d = 0;
        for (uint32_t x = 0; x < kMap * 4; x += 16) {
          a += 0.2126f * t[x] + 0.7152f * t[x + 1] + 0.0722f * t[x + 2];
          b += 0.2126f * t[x + 4] + 0.7152f * t[x + 5] + 0.0722f * t[x + 6];
          c += 0.2126f * t[x + 8] + 0.7152f * t[x + 9] + 0.0722f * t[x + 10];
          d += 0.2126f * t[x + 12] + 0.7152f * t[x + 13] + 0.0722f * t[x + 14];
        }
        sums[y] = (a + b) + (c + d);
      }
    });
    benchmark::DoNotOptimize(sums.data());
  }
}
BENCHMARK(BM_SourcePass)->Unit(benchmark::kMillisecond);

struct MapTextures {
  SceneRig rig;
  zedx::Device& device = rig.devices[0];
  const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
  zedx::ComRef<ID3D12Resource> make(D3D12_RESOURCE_STATES state) {
    return zedx::createTexture2D(device, kMap + 32, kMap + 4, DXGI_FORMAT_R32_FLOAT,
                                 D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, state, heap);
  }
};

void BM_MapCreation(benchmark::State& state) {
  globalLogHandler() = {&quiet, nullptr};
  MapTextures t;
  // Touched once, then kept between creations as the map's memory is between builds.
  zedx::ComRef<ID3D12Resource> map = t.make(D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  std::vector<float> ones(size_t(kMap + 32) * (kMap + 4), 1.0f);
  map->WriteToSubresource(0, nullptr, ones.data(), (kMap + 32) * 4, 0);
  map = zedx::ComRef<ID3D12Resource>();
  for (auto _ : state) {
    map = t.make(D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    benchmark::DoNotOptimize(map.get());
    state.PauseTiming();
    map->WriteToSubresource(0, nullptr, ones.data(), (kMap + 32) * 4, 0);
    map = zedx::ComRef<ID3D12Resource>();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MapCreation)->Unit(benchmark::kMillisecond);

void BM_MapCopy(benchmark::State& state) {
  globalLogHandler() = {&quiet, nullptr};
  MapTextures t;
  zedx::ComRef<ID3D12Resource> map = t.make(D3D12_RESOURCE_STATE_COPY_DEST);
  zedx::ComRef<ID3D12Resource> scratch = t.make(D3D12_RESOURCE_STATE_COPY_SOURCE);
  zedx::CommandWrapper& commands = *t.device.cmdWrapper;
  for (auto _ : state) {
    commands.cmdList->CopyResource(map.get(), scratch.get());
    commands.executeAndSignal();
    commands.waitForGpu();
  }
}
BENCHMARK(BM_MapCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

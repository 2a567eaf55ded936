/*
 * Keeps one renderer core alive for the whole process, renders bench frames on it and gathers one
 * frame's closest-hit rays for an Embree replay. The first call that needs the core sets up
 * devices, settings and scene together, and later calls share them. Recorded rays are cached
 * behind a flag that configure and restoreSettings clear, so after loading a scene straight
 * through core() one of those calls is needed before frameRays records again.
 */
#include "pathtracer_rig.h"

#include <unistd.h>

#include <swd/swd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "pathtracer/embree_replay.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "renderer/scene/testing/embree_bench_scene.h"

namespace pathtracer {
namespace {

constexpr uint32_t kShadowFlags =
    D3D12_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH | D3D12_RAY_FLAG_SKIP_CLOSEST_HIT_SHADER;
using zedx::ComRef;

struct Rig {
  // Declared ahead of core, like the importer: the list carries plain device pointers and core is
  // given a pointer to the importer, so both must outlive it.
  std::vector<ComRef<ID3D12Device5>> held;
  zedx::testing::BuiltinImporter importer;
  std::unique_ptr<zedx::TesmorCore> core;
  zedx::CoreSettings benchSettings{};
  std::filesystem::path folder;
  std::vector<RecordedRay> rays;
  bool raysCurrent = false;

  Rig() {
    ComRef<IDXGIFactory4> factory;
    ZE::Table<ID3D12Device5*> list;
    if (SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())))) {
      for (UINT i = 0;; ++i) {
        ComRef<IDXGIAdapter1> adapter;
        if (factory->EnumAdapters1(i, adapter.put()) == DXGI_ERROR_NOT_FOUND) break;
        ComRef<ID3D12Device5> device;
        // An adapter that gives no device at this feature level is passed over; an empty list
        // throws below.
        if (FAILED(D3D12CreateDevice(adapter.get(), D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()))))
          continue;
        list.append(device.get());
        held.push_back(device);
      }
    }
    if (!list.count()) throw std::runtime_error("no device");
    core = std::make_unique<zedx::TesmorCore>(kWidth, kHeight, list, nullptr, &importer);
    zedx::CoreSettings* s = core->readSettings();
    s->denoiserAmount = 0;
    s->bloom = 0;
    s->motionBlur = 0;
    s->animatedNoise = 0;
    s->gi = 1;
    s->giBounces = kGIBounces;
    if (s->totalBounces < kGIBounces + 1) s->totalBounces = kGIBounces + 1;
    benchSettings = *s;
    core->applySettings();
    folder = std::filesystem::temp_directory_path() / ("pathtracer-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "bench.zescene";
    if (FILE* f = std::fopen(file.c_str(), "wb")) std::fclose(f);
    if (!core->loadScene(file.c_str(), 255, nullptr, nullptr, 0))
      throw std::runtime_error("the scene did not load");
  }
  ~Rig() {
    core->shutdown();
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

struct Recorder {
  std::mutex lock;
  std::vector<std::pair<uint64_t, RecordedRay>> rays;
};

void recordRay(void* user, uint64_t scene, const float origin[3], float tMin, const float direction[3],
               float tMax, uint32_t flags, uint32_t mask) {
  // Both flags must be set for a ray to be dropped; one carrying just one of them is still
  // recorded.
  if ((flags & kShadowFlags) == kShadowFlags) return;
  auto& r = *static_cast<Recorder*>(user);
  RecordedRay ray{
      {origin[0], origin[1], origin[2]}, tMin, {direction[0], direction[1], direction[2]}, tMax, mask};
  // Rays may arrive from several threads, so the append is locked; the ray is built beforehand to
  // keep the lock short.
  std::lock_guard<std::mutex> hold(r.lock);
  r.rays.emplace_back(scene, ray);
}

}  // namespace

zedx::TesmorCore& core() {
  return *rig().core;
}

void configure(const std::function<void(zedx::CoreSettings&)>& change) {
  Rig& r = rig();
  change(*r.core->readSettings());
  r.core->applySettings();
  r.raysCurrent = false;
}

void restoreSettings() {
  Rig& r = rig();
  *r.core->readSettings() = r.benchSettings;
  r.core->applySettings();
  r.raysCurrent = false;
}

bool renderFrame() {
  const bool ok = core().renderFrame(nullptr, nullptr);
  core().waitForGpus();
  return ok;
}

const std::vector<RecordedRay>& frameRays() {
  Rig& r = rig();
  if (r.raysCurrent) return r.rays;
  renderFrame();  // the settings' restart lands before the recorded frame
  // The observer holds a pointer to this local, so it must be cleared before the function returns;
  // renderFrame waits for the GPUs, which brings the frame's rays in first.
  Recorder recorder;
  swdSetRayObserver(&recordRay, &recorder);
  renderFrame();
  swdSetRayObserver(nullptr, nullptr);
  // The main structure is the one most rays went to (the gizmos have their own).
  std::map<uint64_t, size_t> perScene;
  for (const auto& [scene, ray] : recorder.rays) ++perScene[scene];
  uint64_t main = 0;
  // With 900 rays on structure 5 and 20 on structure 9, main ends as 5 and most as 900. The map
  // runs in ascending order and the test is strict, so a tie goes to the lower number; without
  // rays the result is empty.
  size_t most = 0;
  for (const auto& [scene, n] : perScene)
    if (n > most) most = n, main = scene;
  r.rays.clear();
  r.rays.reserve(most);
  for (const auto& [scene, ray] : recorder.rays)
    if (scene == main) r.rays.push_back(ray);
  r.raysCurrent = true;
  return r.rays;
}

RTCScene embreeScene() {
  static RTCScene top = zedx::testing::makeEmbreeBenchScene(rtcNewDevice(nullptr));
  return top;
}

uint64_t traceWithEmbree(RTCScene scene, const std::vector<RecordedRay>& rays) {
  return bench::replayOnEmbree(scene, rays, kThreads);
}

}  // namespace pathtracer

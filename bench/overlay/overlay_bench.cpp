// The overlay's cost a frame at 1280 x 720 on the software device:
// BM_OverlayRender: TesmorGUI::render of a window of text of about 10^4 vertices, blended
// into a back buffer (the window built in the same iteration, as the frame step does);
// BM_CoreFrameAnchor: the renderer core's frame on the built-in primitives at that size.
// The overlay should take at most 0.05 of the anchor. Both wait for the device.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"

#include <benchmark/benchmark.h>

#include <directx/d3dx12.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/tesmor_gui.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/scene/testing/builtin_importer.h"

namespace {

constexpr unsigned kWidth = 1280, kHeight = 720;

struct OverlayRig {
  OverlayRig() {
    if (D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device)) != S_OK) std::abort();
    D3D12_COMMAND_QUEUE_DESC queueDesc{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    if (device->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&queue)) != S_OK) std::abort();
    const CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_DEFAULT);
    const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(
        DXGI_FORMAT_R8G8B8A8_UNORM, kWidth, kHeight, 1, 1, 1, 0, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    if (device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_PRESENT,
                                        nullptr, IID_PPV_ARGS(&backBuffer)) != S_OK)
      std::abort();
    D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE,
                                        0};
    if (device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&rtvHeap)) != S_OK) std::abort();
    device->CreateRenderTargetView(backBuffer, nullptr, rtvHeap->GetCPUDescriptorHandleForHeapStart());
    gui = std::make_unique<TesmorGUI>(device, queue);
    gui->setDisplaySize(kWidth, kHeight);
    flush = std::make_unique<zedx::CommandWrapper>(device, 0, queue, 1, D3D12_COMMAND_LIST_TYPE_DIRECT);

    ZE::Table<ID3D12Device5*> devices;
    devices.append(device);
    core = std::make_unique<zedx::TesmorCore>(int32_t(kWidth), int32_t(kHeight), devices, queue, &importer);
    namespace fs = std::filesystem;
    const fs::path scene =
        fs::temp_directory_path() / ("overlay_bench_" + std::to_string(getpid())) / "primitives.zescene";
    fs::create_directories(scene.parent_path());
    if (FILE* f = std::fopen(scene.c_str(), "wb")) std::fclose(f);
    const bool loaded = core->loadScene(scene.c_str(), 255, nullptr, nullptr, 0);
    std::error_code ec;
    fs::remove_all(scene.parent_path(), ec);
    if (!loaded) std::abort();
  }

  // A window of text lines over most of the display: about 10^4 vertices.
  void buildWindow() {
    gui->newFrame();
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(1240, 680));
    ImGui::Begin("Tesmor");
    for (int line = 0; line < 44; ++line)
      ImGui::Text(
          "Tests - failed / run / total : %02d / %02d / 40 - Max z depth %.3f - DBG_TEX_CHECKER_VELOCITY",
          line, line * 2, 0.5 * line);
    ImGui::End();
  }

  ID3D12Device5* device = nullptr;
  ID3D12CommandQueue* queue = nullptr;
  ID3D12Resource* backBuffer = nullptr;
  ID3D12DescriptorHeap* rtvHeap = nullptr;
  std::unique_ptr<TesmorGUI> gui;
  std::unique_ptr<zedx::CommandWrapper> flush;
  zedx::testing::BuiltinImporter importer;
  std::unique_ptr<zedx::TesmorCore> core;
};

OverlayRig& rig() {
  static OverlayRig* made = new OverlayRig;  // lives to the end: the core's threads outlast statics
  return *made;
}

void BM_OverlayRender(benchmark::State& state) {
  OverlayRig& r = rig();
  int vertices = 0;
  for (auto _ : state) {
    r.buildWindow();
    r.gui->render(r.device, r.backBuffer, r.rtvHeap->GetCPUDescriptorHandleForHeapStart(), 0.016f);
    r.flush->executeAndSignal();
    r.flush->waitForGpu();
    vertices = ImGui::GetDrawData()->TotalVtxCount;
  }
  state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_OverlayRender)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_CoreFrameAnchor(benchmark::State& state) {
  OverlayRig& r = rig();
  for (auto _ : state) {
    r.core->renderFrame(nullptr, nullptr);
    r.core->waitForGpus();
  }
}
BENCHMARK(BM_CoreFrameAnchor)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();

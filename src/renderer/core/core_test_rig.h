#pragma once
// Tests' core: every adapter of the process (or the first n), a built-in scene loaded as
// an empty file of its name, frames on demand.
#include "renderer/core/tesmor_core.h"  // first: the thread header before Direct3D

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "renderer/gpu/com_ref.h"
#include "renderer/scene/testing/builtin_importer.h"

namespace zedx::testing {

inline std::vector<ComRef<ID3D12Device5>> machineDevices() {
  std::vector<ComRef<ID3D12Device5>> held;
  ComRef<IDXGIFactory4> factory;
  if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())))) return held;
  for (UINT i = 0;; ++i) {
    ComRef<IDXGIAdapter1> adapter;
    if (factory->EnumAdapters1(i, adapter.put()) == DXGI_ERROR_NOT_FOUND) break;
    ComRef<ID3D12Device5> device;
    if (SUCCEEDED(D3D12CreateDevice(adapter.get(), D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()))))
      held.push_back(device);
  }
  return held;
}

class CoreRig {
 public:
  // maxDevices 0: all of them. Other import services (a scene importer) may stand in for
  // the built-in scenes'.
  CoreRig(int width, int height, size_t maxDevices = 0, ImportServices* services = nullptr)
      : held_(machineDevices()) {
    if (maxDevices && held_.size() > maxDevices) held_.resize(maxDevices);
    ZE::Table<ID3D12Device5*> list;
    for (auto& d : held_) list.append(d.get());
    core = std::make_unique<TesmorCore>(width, height, list, nullptr, services ? services : &importer);
    folder_ = std::filesystem::temp_directory_path() /
              ("tesmor-test-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(folder_);
  }
  ~CoreRig() {
    core->shutdown();
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // A plain image: the post chain inactive, no animated noise.
  void plainSettings() {
    CoreSettings* s = core->readSettings();
    s->denoiserAmount = 0;
    s->bloom = 0;
    s->motionBlur = 0;
    s->animatedNoise = 0;
    core->applySettings();
  }
  bool load(const std::string& builtin) {
    const std::filesystem::path file = folder_ / (builtin + ".zescene");
    if (FILE* f = std::fopen(file.c_str(), "wb")) std::fclose(f);
    return core->loadScene(file.c_str(), 255, nullptr, nullptr, 0);
  }
  bool frames(int n) {
    bool ok = true;
    for (int i = 0; i < n; ++i) ok &= core->renderFrame(nullptr, nullptr);
    core->waitForGpus();
    return ok;
  }
  std::vector<uint8_t> beauty() {
    std::vector<uint8_t> bytes(size_t(core->width()) * size_t(core->height()) * 4);
    if (!core->readBackBeauty(bytes.data())) bytes.clear();
    return bytes;
  }
  std::string path(const char* name) const { return (folder_ / name).string(); }

  BuiltinImporter importer;
  std::unique_ptr<TesmorCore> core;

 private:
  std::vector<ComRef<ID3D12Device5>> held_;
  std::filesystem::path folder_;
};

}  // namespace zedx::testing

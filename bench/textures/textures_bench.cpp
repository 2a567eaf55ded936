// 200 RGBA PNGs of 2048 x 2048 through requestFile and waitForAll, with 6 load threads
// and with 1, against the decode floor: the image library decoding the same files into
// plain in-place RGBA sinks on 6 pool threads. Rates are files per second; compare the
// manager's with the floor of the same run. The texture floor is what the 200 textures
// alone cost the software device: made and filled by one copy each from one upload
// buffer, the cost of their fresh memory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/thread_manager.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/textures/texture_manager.h"

namespace {

constexpr unsigned kSize = 2048;
constexpr int kFiles = 200;
constexpr int kThreads = 6;

// Room for 200 textures of 16 MiB, set before the device layer makes its adapters.
const int kBudget = setenv("SWD_VIDEO_MEMORY_MB", "8192", 0);

struct Files {
  std::string folder;
  std::vector<std::string> paths;
  Files() {
    folder = (std::filesystem::temp_directory_path() / ("prosket-textures-bench-" + std::to_string(getpid())))
                 .string();
    std::filesystem::create_directories(folder);
    // Colour ramps with a little noise and partial alpha: four channels on the GPU.
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    uint32_t state = 12345;
    for (unsigned y = 0; y < kSize; ++y)
      for (unsigned x = 0; x < kSize; ++x) {
        state = state * 1664525u + 1013904223u;
        uint8_t* p = &pixels[(size_t(y) * kSize + x) * 4];
        p[0] = uint8_t(x / 8), p[1] = uint8_t(y / 8), p[2] = uint8_t((x + y) / 16 + (state >> 29));
        p[3] = uint8_t(200 + (state >> 30));
      }
    ZUtils::ImageInfo info;
    info.width = info.height = kSize;
    info.bitsPerPixel = 32, info.channels = 4, info.bytesPerPixel = 4, info.bgrOrder = 0;
    std::string source = folder + "/source.png";
    ZUtils::SavePNGFile(source.c_str(), info, pixels.data());
    // Links of one file: distinct paths, the same decode work.
    for (int i = 0; i < kFiles; ++i) {
      paths.push_back(folder + "/texture-" + std::to_string(i) + ".png");
      std::filesystem::create_hard_link(source, paths.back());
    }
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

const Files& files() {
  static Files f;
  return f;
}

// Keeps 8-bit RGBA rows, top row first, and lets the reader decode into them.
class PlainSink : public ZUtils::ImgBuffer {
 public:
  void setSize(unsigned w, unsigned h) override { width_ = w, height_ = h; }
  bool allocate() override {
    pixels_.reset(new uint8_t[size_t(width_) * height_ * 4]);
    return true;
  }
  void release() override { pixels_.reset(); }
  void setPixel(unsigned x, unsigned y, uint32_t argb) override {
    uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
    p[0] = uint8_t(argb >> 16), p[1] = uint8_t(argb >> 8), p[2] = uint8_t(argb), p[3] = uint8_t(argb >> 24);
  }
  void setPixelColor(unsigned x, unsigned y, const float* rgba) override {
    uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
    for (int c = 0; c < 4; ++c) p[c] = uint8_t(rgba[c] * 255.0f + 0.5f);
  }
  bool keepsRgba8Rows() const override { return true; }
  uint8_t* rgba8Row(unsigned y) override { return &pixels_[size_t(y) * width_ * 4]; }

 private:
  unsigned width_ = 0, height_ = 0;
  std::unique_ptr<uint8_t[]> pixels_;
};

class DecodeJob : public ZUtils::MultiThreaded {
 public:
  int run(std::atomic<int32_t>*, std::atomic<int32_t>*, int, int) override {
    for (int i; (i = next.fetch_add(1)) < kFiles;) {
      PlainSink sink;
      if (ZUtils::LoadImageFile(files().paths[size_t(i)].c_str(), &sink, nullptr)) failures.fetch_add(1);
    }
    return 0;
  }
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
};

void BM_DecodeFloor(benchmark::State& state) {
  files();
  ZUtils::ThreadManager* pool = ZUtils::createThreadManager();
  for (auto _ : state) {
    DecodeJob job;
    pool->runMultiThreaded(kThreads, &job, nullptr, 0);
    if (job.failures.load()) state.SkipWithError("a file did not decode");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
  ZUtils::deleteThreadManager(pool);
}
BENCHMARK(BM_DecodeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextureFloor(benchmark::State& state) {
  zedx::SoftwareDevices devices;
  zedx::Device& device = *devices.devices()[0];
  const uint32_t pitch = kSize * 4;
  zedx::GpuAllocationHandle upload =
      device.uploadMemory.allocate(zedx::kTierForever, uint64_t(pitch) * kSize, D3D12_RESOURCE_FLAG_NONE,
                                   D3D12_RESOURCE_STATE_GENERIC_READ);
  std::vector<uint8_t> pixels(size_t(pitch) * kSize, 128);
  zedx::uploadToBuffer(upload.get(), pixels.data(), pixels.size());
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  heap.CreationNodeMask = heap.VisibleNodeMask = device.nodeMask;
  zedx::CommandWrapper& list = *device.cmdWrapper;
  for (auto _ : state) {
    std::vector<zedx::ComRef<ID3D12Resource>> textures;
    for (int i = 0; i < kFiles; ++i) {
      textures.push_back(zedx::createTexture2D(device, kSize, kSize, DXGI_FORMAT_R8G8B8A8_UNORM,
                                               D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                                               heap));
      D3D12_TEXTURE_COPY_LOCATION source{};
      source.pResource = upload.get();
      source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
      source.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, kSize, kSize, 1, pitch};
      D3D12_TEXTURE_COPY_LOCATION destination{};
      destination.pResource = textures.back().get();
      destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
      list.cmdList->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
      list.executeAndSignal();
    }
    list.waitForGpu();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_TextureFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextureManager(benchmark::State& state) {
  files();
  zedx::SoftwareDevices devices;
  ZUtils::ThreadManager* pool = ZUtils::createThreadManager();
  {
    zedx::TextureManager manager(devices.devices(), pool, int(state.range(0)));
    std::vector<zedx::TextureHandle> handles;
    for (auto _ : state) {
      for (const std::string& path : files().paths)
        handles.push_back(manager.requestFile(path.c_str(), nullptr));
      manager.waitForAll(false);
      state.PauseTiming();
      if (manager.describeSlot(handles.back().slot()).info != 7)
        state.SkipWithError("a texture did not load");
      handles.clear();  // frees every slot, so that the next round loads again
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
  ZUtils::deleteThreadManager(pool);
}
BENCHMARK(BM_TextureManager)
    ->Arg(kThreads)
    ->Arg(1)
    ->ArgName("loadThreads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

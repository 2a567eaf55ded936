// A swap chain made for a window presents into the presenter registered for it; here
// a presenter that writes PNG files.
#include <gtest/gtest.h>
#include <png.h>

#include <swd/swd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "test_device.h"

namespace swd::test {
namespace {

// Writes each presented R8G8B8A8 image to "<folder>/frame<N>.png".
struct PngPresenter {
  std::filesystem::path folder;
  int frames = 0;

  static void present(void* user, const SwdImage* image) {
    auto* self = static_cast<PngPresenter*>(user);
    std::string path = (self->folder / ("frame" + std::to_string(self->frames++) + ".png")).string();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      fclose(f);
      return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, image->width, image->height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image->height; ++y)
      png_write_row(png, static_cast<png_const_bytep>(image->pixels) + size_t(y) * image->rowPitch);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
  }
};

std::vector<uint8_t> readPng(const std::filesystem::path& path, uint32_t* w, uint32_t* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *w = image.width;
  *h = image.height;
  return pixels;
}

TEST(SwapChain, PresentsEachBackBufferToTheWindowsPresenter) {
  auto folder = std::filesystem::temp_directory_path() / ("swd_present_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  PngPresenter png{folder};
  const HWND window = 7;
  SwdPresenter presenter{&PngPresenter::present, &png};
  swdRegisterPresenter(window, &presenter);

  TestDevice t;
  Ref<IDXGIFactory4> factory;
  ASSERT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(factory.put())));
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = 8;
  desc.Height = 4;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  Ref<IDXGISwapChain1> chain1;
  ASSERT_EQ(S_OK, factory->CreateSwapChainForHwnd(t.queue, window, &desc, nullptr, nullptr, chain1.put()));
  Ref<IDXGISwapChain3> chain;
  ASSERT_EQ(S_OK, chain1->QueryInterface(IID_PPV_ARGS(chain.put())));

  D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  Ref<ID3D12DescriptorHeap> rtvs;
  ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(rtvs.put())));
  const float colours[2][4] = {{1, 0, 0, 1}, {0, 0, 1, 0.5f}};
  for (UINT frame = 0; frame < 2; ++frame) {
    UINT b = chain->GetCurrentBackBufferIndex();
    EXPECT_EQ(frame, b);
    Ref<ID3D12Resource> buffer;
    ASSERT_EQ(S_OK, chain->GetBuffer(b, IID_PPV_ARGS(buffer.put())));
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = CD3DX12_CPU_DESCRIPTOR_HANDLE(
        rtvs->GetCPUDescriptorHandleForHeapStart(), b,
        t.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV));
    t.device->CreateRenderTargetView(buffer, nullptr, rtv);
    t.list->ClearRenderTargetView(rtv, colours[frame], 0, nullptr);
    t.run();
    ASSERT_EQ(S_OK, chain->Present(0, 0));
  }
  EXPECT_EQ(0u, chain->GetCurrentBackBufferIndex());
  t.queue->Signal(t.fence, ++t.fenceValue);
  t.fence->SetEventOnCompletion(t.fenceValue, nullptr);  // presents run before this signal

  ASSERT_EQ(2, png.frames);
  for (int frame = 0; frame < 2; ++frame) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels = readPng(folder / ("frame" + std::to_string(frame) + ".png"), &w, &h);
    ASSERT_EQ(8u, w);
    ASSERT_EQ(4u, h);
    for (size_t i = 0; i < pixels.size(); i += 4)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(uint8_t(std::lrint(colours[frame][c] * 255)), pixels[i + c]);
  }

  // Buffers still referenced keep the chain from resizing; released, it resizes.
  Ref<ID3D12Resource> held;
  ASSERT_EQ(S_OK, chain->GetBuffer(0, IID_PPV_ARGS(held.put())));
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL, chain->ResizeBuffers(2, 16, 16, DXGI_FORMAT_UNKNOWN, 0));
  held.reset();
  ASSERT_EQ(S_OK, chain->ResizeBuffers(2, 16, 16, DXGI_FORMAT_UNKNOWN, 0));
  DXGI_SWAP_CHAIN_DESC d;
  ASSERT_EQ(S_OK, chain->GetDesc(&d));
  EXPECT_EQ(16u, d.BufferDesc.Width);
  EXPECT_EQ(DXGI_FORMAT_R8G8B8A8_UNORM, d.BufferDesc.Format);
  ASSERT_EQ(S_OK, chain->GetBuffer(1, IID_PPV_ARGS(held.put())));
  EXPECT_EQ(16u, held->GetDesc().Width);

  swdUnregisterPresenter(window);
  chain.reset();
  chain1.reset();
  std::filesystem::remove_all(folder);
}

TEST(SwapChain, RefusesWhatDxgiRefuses) {
  TestDevice t;
  Ref<IDXGIFactory4> factory;
  ASSERT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(factory.put())));
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = 8;
  desc.Height = 8;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.BufferCount = 1;  // flip models need two
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  Ref<IDXGISwapChain1> chain;
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL,
            factory->CreateSwapChainForHwnd(t.queue, 3, &desc, nullptr, nullptr, chain.put()));
  desc.BufferCount = 2;
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL,
            factory->CreateSwapChainForHwnd(t.device, 3, &desc, nullptr, nullptr, chain.put()))
      << "a swap chain takes a queue";
}

}  // namespace
}  // namespace swd::test

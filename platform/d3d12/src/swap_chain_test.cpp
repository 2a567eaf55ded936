// A swap chain made for a window presents into the presenter registered for it; here
// a presenter that writes PNG files.
#include <gtest/gtest.h>
#include <png.h>

#include <swd/swd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "test_device.h"

namespace swd::test {
namespace {

// A small budget, set before the first enumeration, so that large back buffers are refused.
const int kBudget = setenv("SWD_VIDEO_MEMORY_MB", "48", 1);

// Writes each presented R8G8B8A8 image to "<folder>/frame<N>.png".
struct PngPresenter {
  std::filesystem::path folder;
  // Counts the calls to present and numbers the files, from 0. It is a plain int bumped during a
  // present, so the test reads it only after waiting on a fence signalled behind the presents.
  int frames = 0;

  static void present(void* user, const SwdImage* image) {
    auto* self = static_cast<PngPresenter*>(user);
    // The number is used up before the file is opened: a frame whose file cannot be written still
    // counts, and the loss shows later, when reading that file back fails.
    std::string path = (self->folder / ("frame" + std::to_string(self->frames++) + ".png")).string();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers given, libpng reports an error by jumping back to this point, where
    // setjmp then returns non-zero. f, png and info are set before it and not changed until the
    // clean-up, so they still hold their values after the jump.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      fclose(f);
      return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, image->width, image->height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are written one by one because rowPitch is the distance in bytes between row starts and
    // may exceed width * 4; the size_t cast keeps the product from being worked out in 32 bits.
    for (uint32_t y = 0; y < image->height; ++y)
      png_write_row(png, static_cast<png_const_bytep>(image->pixels) + size_t(y) * image->rowPitch);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
  }
};

// Decodes a whole PNG to tightly packed RGBA bytes. On failure it returns an empty vector and
// leaves *w and *h alone, so a caller that set them to 0 notices the failure when it checks the
// size.
std::vector<uint8_t> readPng(const std::filesystem::path& path, uint32_t* w, uint32_t* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // Stride 0 means rows without padding, which is the layout PNG_IMAGE_SIZE allowed for; no
  // background colour is given because the format keeps alpha.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *w = image.width;
  *h = image.height;
  return pixels;
}

TEST(SwapChain, PresentsEachBackBufferToTheWindowsPresenter) {
  // The process id keeps test processes running at the same time out of each other's files.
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
  // GetCurrentBackBufferIndex comes with IDXGISwapChain3, while the factory hands out an
  // IDXGISwapChain1.
  Ref<IDXGISwapChain3> chain;
  ASSERT_EQ(S_OK, chain1->QueryInterface(IID_PPV_ARGS(chain.put())));

  D3D12_DESCRIPTOR_HEAP_DESC hd{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  Ref<ID3D12DescriptorHeap> rtvs;
  ASSERT_EQ(S_OK, t.device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(rtvs.put())));
  // Different colours show that each present delivers its own buffer in order; the alpha of 0.5
  // shows that the alpha channel arrives too.
  const float colours[2][4] = {{1, 0, 0, 1}, {0, 0, 1, 0.5f}};
  for (UINT frame = 0; frame < 2; ++frame) {
    UINT b = chain->GetCurrentBackBufferIndex();
    EXPECT_EQ(frame, b);
    Ref<ID3D12Resource> buffer;
    ASSERT_EQ(S_OK, chain->GetBuffer(b, IID_PPV_ARGS(buffer.put())));
    // Each back buffer has its own descriptor slot: the heap's start plus b increments.
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = CD3DX12_CPU_DESCRIPTOR_HANDLE(
        rtvs->GetCPUDescriptorHandleForHeapStart(), b,
        t.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV));
    t.device->CreateRenderTargetView(buffer, nullptr, rtv);
    t.list->ClearRenderTargetView(rtv, colours[frame], 0, nullptr);
    // Waits for the clear to finish, so the image is complete before it is presented and no
    // recorded work still needs the buffer when its reference goes at the end of the iteration.
    t.run();
    ASSERT_EQ(S_OK, chain->Present(0, 0));
  }
  // Two presents over two buffers take the index from 0 to 1 and back to 0.
  EXPECT_EQ(0u, chain->GetCurrentBackBufferIndex());
  t.queue->Signal(t.fence, ++t.fenceValue);
  t.fence->SetEventOnCompletion(t.fenceValue, nullptr);  // presents run before this signal

  ASSERT_EQ(2, png.frames);
  for (int frame = 0; frame < 2; ++frame) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels = readPng(folder / ("frame" + std::to_string(frame) + ".png"), &w, &h);
    ASSERT_EQ(8u, w);
    ASSERT_EQ(4u, h);
    // Expected bytes are colour * 255, rounded: frame 0 gives 255, 0, 0, 255, and frame 1 gives 0,
    // 0, 255, 128, since lrint takes 127.5 to the even neighbour 128.
    for (size_t i = 0; i < pixels.size(); i += 4)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(uint8_t(std::lrint(colours[frame][c] * 255)), pixels[i + c]);
  }

  // Buffers still referenced keep the chain from resizing; released, it resizes.
  Ref<ID3D12Resource> held;
  ASSERT_EQ(S_OK, chain->GetBuffer(0, IID_PPV_ARGS(held.put())));
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL, chain->ResizeBuffers(2, 16, 16, DXGI_FORMAT_UNKNOWN, 0));
  held.reset();
  // DXGI_FORMAT_UNKNOWN keeps the present format, which the GetDesc check below confirms.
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
  // With the count now valid, passing the device instead of a queue is the only thing changed from
  // a count error to an argument error.
  desc.BufferCount = 2;
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL,
            factory->CreateSwapChainForHwnd(t.device, 3, &desc, nullptr, nullptr, chain.put()))
      << "a swap chain takes a queue";
}

// Counts the presented images, each after an optional delay on the queue's thread.
struct CountingPresenter {
  std::atomic<int> frames{0};
  int delayMs = 0;
  // Width of the latest image. It is not atomic: tests read it after a fence wait that covers the
  // present which wrote it.
  uint32_t width = 0;

  static void present(void* user, const SwdImage* image) {
    auto* self = static_cast<CountingPresenter*>(user);
    // The delay comes before the count, so a present still sleeping is not yet in frames.
    if (self->delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(self->delayMs));
    self->width = image->width;
    ++self->frames;
  }
};

// A device with a chain for one window whose presents go to a CountingPresenter.
struct ChainFixture {
  static constexpr HWND kWindow = 11;
  TestDevice t;
  CountingPresenter counter;
  SwdPresenter presenter{&CountingPresenter::present, &counter};
  Ref<IDXGISwapChain3> chain;

  // Failures here are recorded with EXPECT and do not end the test. chain then stays null, so each
  // test checks it before use.
  ChainFixture(UINT width, UINT height, UINT count) {
    swdRegisterPresenter(kWindow, &presenter);
    Ref<IDXGIFactory4> factory;
    EXPECT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(factory.put())));
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = width;
    desc.Height = height;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = count;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    Ref<IDXGISwapChain1> chain1;
    EXPECT_EQ(S_OK, factory->CreateSwapChainForHwnd(t.queue, kWindow, &desc, nullptr, nullptr, chain1.put()));
    if (chain1) EXPECT_EQ(S_OK, chain1->QueryInterface(IID_PPV_ARGS(chain.put())));
  }
  ~ChainFixture() {
    // The chain is let go while its presenter is still registered, and before the members it was
    // built from are destroyed.
    chain.reset();
    swdUnregisterPresenter(kWindow);
  }
  // Waits until everything submitted to the queue, presents included, has run.
  void finish() {
    // The signal queues behind earlier work, and SetEventOnCompletion with a null event blocks
    // until the value is reached.
    ASSERT_EQ(S_OK, t.queue->Signal(t.fence, ++t.fenceValue));
    ASSERT_EQ(S_OK, t.fence->SetEventOnCompletion(t.fenceValue, nullptr));
  }
};

TEST(SwapChain, ARefusedResizeLeavesTheChainAsItWas) {
  // setenv returns 0 on success. The first case below depends on the budget being in force.
  ASSERT_EQ(0, kBudget);
  struct Case {
    const char* what;
    UINT width, height;
    HRESULT refusal;
  };
  // At 4 bytes a pixel a 3840 x 2160 buffer takes about 33 MB, so two pass the 48 MB budget. 16385
  // is one past Direct3D 12's limit of 16384 for a 2D texture's side, and with a height of 16 it
  // is far too small for memory to be the reason.
  const Case cases[] = {
      {"past the budget", 3840, 2160, E_OUTOFMEMORY},  // the first buffer fits, the second does not
      {"past the largest texture", 70000, 70000, E_INVALIDARG},
      {"past the largest width", 16385, 16, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new chain for each case, so that one refusal cannot influence the next.
    ChainFixture f(1280, 720, 3);
    ASSERT_TRUE(f.chain);
    // Moves the index to 1: a refused resize that wrongly started the chain over at buffer 0 would
    // be noticed.
    ASSERT_EQ(S_OK, f.chain->Present(0, 0));
    f.finish();
    ASSERT_EQ(1u, f.chain->GetCurrentBackBufferIndex());

    // A count of 0 keeps the three buffers the chain has.
    EXPECT_EQ(c.refusal, f.chain->ResizeBuffers(0, c.width, c.height, DXGI_FORMAT_UNKNOWN, 0));
    DXGI_SWAP_CHAIN_DESC1 desc{};
    ASSERT_EQ(S_OK, f.chain->GetDesc1(&desc));
    EXPECT_EQ(1280u, desc.Width);
    EXPECT_EQ(720u, desc.Height);
    EXPECT_EQ(3u, desc.BufferCount);
    EXPECT_EQ(1u, f.chain->GetCurrentBackBufferIndex());
    for (UINT b = 0; b < 3; ++b) {
      Ref<ID3D12Resource> buffer;
      ASSERT_EQ(S_OK, f.chain->GetBuffer(b, IID_PPV_ARGS(buffer.put()))) << b;
      EXPECT_EQ(1280u, buffer->GetDesc().Width);
      EXPECT_EQ(720u, buffer->GetDesc().Height);
    }
    // The index goes from 1 to 2 and then to 0, so presenting still works across the wrap; with
    // the present before the resize that makes 3 frames.
    EXPECT_EQ(S_OK, f.chain->Present(0, 0));
    EXPECT_EQ(S_OK, f.chain->Present(0, 0));
    f.finish();
    EXPECT_EQ(3, f.counter.frames.load());
    EXPECT_EQ(1280u, f.counter.width);

    // A size that fits must still be accepted after the refusal. The loop above has dropped its
    // buffer references by now, as a resize requires.
    EXPECT_EQ(S_OK, f.chain->ResizeBuffers(0, 800, 600, DXGI_FORMAT_UNKNOWN, 0));
    EXPECT_EQ(0u, f.chain->GetCurrentBackBufferIndex());
    EXPECT_EQ(S_OK, f.chain->Present(0, 0));
    f.finish();
    EXPECT_EQ(800u, f.counter.width);
  }
}

TEST(SwapChain, RefusesBufferCountsFlipChainsCannotHave) {
  ChainFixture f(64, 64, 2);
  ASSERT_TRUE(f.chain);
  // Flip-model chains take 2 to 16 buffers, so 1 and 17 lie just outside. The size of 32 x 32 is
  // valid, which leaves the count as the only reason to refuse, and the old description must
  // survive.
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL, f.chain->ResizeBuffers(1, 32, 32, DXGI_FORMAT_UNKNOWN, 0));
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL, f.chain->ResizeBuffers(17, 32, 32, DXGI_FORMAT_UNKNOWN, 0));
  DXGI_SWAP_CHAIN_DESC1 desc{};
  ASSERT_EQ(S_OK, f.chain->GetDesc1(&desc));
  EXPECT_EQ(2u, desc.BufferCount);
  EXPECT_EQ(64u, desc.Width);
}

// A present still queued holds the chain's own reference to its buffer: a resize once the
// frame's fence is reached must not take it for the application's.
TEST(SwapChain, ResizesRightAfterAPresent) {
  // With no delay the present may be over before the resize; 2 ms makes it likely that it is still
  // running.
  for (int delayMs : {0, 2}) {
    SCOPED_TRACE(delayMs);
    ChainFixture f(64, 32, 2);
    ASSERT_TRUE(f.chain);
    f.counter.delayMs = delayMs;
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i) {
      {
        // Takes and drops an application reference, as a frame that renders would; after this
        // scope the test holds none.
        Ref<ID3D12Resource> buffer;
        ASSERT_EQ(S_OK, f.chain->GetBuffer(f.chain->GetCurrentBackBufferIndex(), IID_PPV_ARGS(buffer.put())));
      }
      // Signalled ahead of the present, so reaching this value says nothing about whether the
      // present has run.
      ASSERT_EQ(S_OK, f.t.queue->Signal(f.t.fence, ++f.t.fenceValue));  // the frame's own fence
      ASSERT_EQ(S_OK, f.chain->Present(0, 0));
      ASSERT_EQ(S_OK, f.t.fence->SetEventOnCompletion(f.t.fenceValue, nullptr));
      // The size changes from one frame to the next: i = 6 asks for 70 x 33 and i = 7 for 64 x 34.
      ASSERT_EQ(S_OK, f.chain->ResizeBuffers(0, 64 + UINT(i % 7), 32 + UINT(i % 5), DXGI_FORMAT_UNKNOWN, 0))
          << "frame " << i;
    }
    // Read without finish(), so the count is only right if the last resize waited for the present
    // queued before it.
    EXPECT_EQ(kFrames, f.counter.frames.load());
  }
}

}  // namespace
}  // namespace swd::test

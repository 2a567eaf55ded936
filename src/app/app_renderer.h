// The presentation object between the viewport and the renderer core: it checks the
// requirements, chooses the GPU adapters for the whole program, and owns the swap chain
// on device 0 through which every frame reaches the viewport. There is no render
// thread: the idle tick calls renderAndPresent on the GUI thread.
#pragma once

#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <swd/d3d12.h>
#include <swd/swd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/adapter_choice.h"
#include "app/system_facts.h"
#include "foundation/stopwatch.h"
#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"

class FrameMailbox;
class VideoCapture;
class TesmorGUI;

namespace zedx {
class CommandWrapper;
class TesmorCore;
}  // namespace zedx

class AppRenderer {
 public:
  static constexpr int kFramesInFlight = 2;

  // Checks the requirements over `facts`, chooses the adapters (the "-d" list may be
  // empty) and creates the swap chain of width x height, whose presented images go to
  // `frames`. A requirement not met leaves its reason in `errorText` and no devices.
  AppRenderer(FrameMailbox* frames, unsigned width, unsigned height, const ZE::Table<int>& adapterList,
              const SystemFacts& facts);
  ~AppRenderer();
  AppRenderer(const AppRenderer&) = delete;
  AppRenderer& operator=(const AppRenderer&) = delete;

  // Renders a frame through the core into the current back buffer, or (core null: a
  // paused tick) shows the last rendered one again, draws the overlay (when given) over
  // a freshly rendered frame, then presents. While capturing, a frame with videoFrames
  // above 0 is also written into the back buffer's encode copy and submitted that many
  // times. The core's frame result, true for a paused tick.
  bool renderAndPresent(TesmorGUI* overlay, zedx::TesmorCore* core, int videoFrames);
  // Recreates the buffers at a new size once the GPU is idle; a capture at the viewport's
  // size stops first (true then).
  bool resize(unsigned width, unsigned height);
  // Stops a capture, drops the encoder, then the buffers and devices.
  void release();

  // The software device's presenter: copies a presented image's rows into the mailbox
  // `user` points at.
  static void presentToMailbox(void* user, const SwdImage* image);

  // Video capture: the recording half (start, stop, the encoder's error text). Always
  // present; without devices every start fails.
  VideoCapture& videoCapture() { return *capture_; }
  bool recordingActive() const;
  const std::string& encoderErrorText() const;

  const ZE::Table<ID3D12Device5*>& deviceList() const { return deviceList_; }
  ID3D12CommandQueue* presentQueue() const;
  const std::vector<DeviceInfo>& deviceInfos() const { return deviceInfos_; }
  int lastPresentedIndex() const { return lastPresented_; }
  // How many paused ticks copied the last image into the other buffer.
  uint64_t pausedCopies() const { return pausedCopies_; }
  // The handle the swap chain presents for.
  HWND windowHandle() const { return window_; }

  // Empty while every requirement is met.
  std::string errorText;

 private:
  class Tester;
  void enumerateAdapters(IDXGIFactory4* factory, const ZE::Table<int>& adapterList, const SystemFacts& facts);
  zedx::ComRef<IDXGISwapChain3> createSwapChain(IDXGIFactory4* factory, unsigned width, unsigned height,
                                          ID3D12CommandQueue* queue, unsigned bufferCount);
  void createBackBuffers();
  void releaseBackBuffers();
  void flush();

  std::vector<zedx::ComRef<ID3D12Device5>> devices_;
  ZE::Table<ID3D12Device5*> deviceList_;
  std::unique_ptr<zedx::CommandWrapper> context_;
  zedx::ComRef<IDXGISwapChain3> swapChain_;
  struct FrameObject {
    zedx::ComRef<ID3D12Resource> buffer;
    D3D12_CPU_DESCRIPTOR_HANDLE view{};
  };
  FrameObject frames_[kFramesInFlight];
  zedx::ComRef<ID3D12DescriptorHeap> rtvHeap_;
  int rtvCounter_ = 0;
  ZUtils::Stopwatch frameTimer_;
  int lastPresented_ = 0;
  uint64_t pausedCopies_ = 0;
  std::vector<DeviceInfo> deviceInfos_;
  FrameMailbox* mailbox_ = nullptr;
  HWND window_ = 0;
  bool presenterRegistered_ = false;
  std::unique_ptr<VideoCapture> capture_;
};

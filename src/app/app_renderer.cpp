/*
 * Owns the Direct3D 12 devices, the swap chain and its back buffers, and puts each frame on
 * screen. The constructor checks the system, lets chooseAdapters pick the devices, then builds the
 * command context, swap chain, buffers and video capture on the first chosen device; a failed
 * check or an empty choice ends it early with errorText set. Presented images reach the window
 * system through a callback that hands them to the FrameMailbox. Resizing and releasing both flush
 * the GPU before they drop the back buffers. Methods called later therefore test for a missing
 * swap chain or context.
 */
#include "app/app_renderer.h"

#include <swd/swd.h>

#include <atomic>
#include <cwchar>
#include <map>

#include "app/requirements.h"
#include "app/video_capture.h"
#include "app/tesmor_gui.h"
#include "foundation/log.h"
#include "renderer/core/tesmor_core.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "ui/frame_mailbox.h"

using zedx::ComRef;
using zedx::reportD3DError;

namespace {

// Every swap chain presents for a handle of its own; the software device keys its
// presenters by it.
std::atomic<int> nextWindowHandle{0x5000};

// Converts by the current C locale into at most 127 bytes. A character the locale cannot express
// makes the whole result empty.
std::string narrow(const WCHAR* text) {
  char buffer[128] = {};
  std::mbstate_t state{};
  const WCHAR* from = text;
  const size_t n = std::wcsrtombs(buffer, &from, sizeof buffer - 1, &state);
  if (n == size_t(-1)) return {};
  return std::string(buffer, n);
}

// Any format other than BGRA is passed on as RGBA, the format the swap chain is created with.
FramePixelFormat pixelFormatOf(uint32_t format) {
  return format == DXGI_FORMAT_B8G8R8A8_UNORM ? FramePixelFormat::Bgra8 : FramePixelFormat::Rgba8;
}

}  // namespace

void AppRenderer::presentToMailbox(void* user, const SwdImage* image) {
  // user is the mailbox pointer stored in the presenter at registration, so the mailbox has to
  // outlive that registration.
  static_cast<FrameMailbox*>(user)->handOver(image->pixels, int(image->width), int(image->height),
                                             int(image->rowPitch), pixelFormatOf(image->format));
}

// Makes the candidates' devices on the factory's adapters and keeps the chosen ones.
class AppRenderer::Tester : public AdapterTester {
 public:
  // The factory is borrowed, not owned; enumerateAdapters keeps it valid for the tester's whole
  // life.
  explicit Tester(IDXGIFactory4* factory) : factory_(factory) {}

  CandidateTrial test(uint32_t index) override {
    CandidateTrial trial;
    ComRef<IDXGIAdapter1> adapter;
    HRESULT hr = factory_->EnumAdapters1(index, adapter.put());
    if (FAILED(hr)) return {CandidateTrial::kAdapterFailed, uint32_t(hr), 0};
    ComRef<ID3D12Device5> device;
    hr = D3D12CreateDevice(adapter.get(), D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()));
    if (FAILED(hr)) return {CandidateTrial::kDeviceFailed, uint32_t(hr), 0};
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 options{};
    hr = device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options, sizeof options);
    // Stored before the ray tracing check, because chooseAdapters calls release for a candidate
    // without ray tracing as well as for a usable one it passes over.
    held_[index] = device;
    // A failed query counts as no ray tracing. If the query worked but the tier is missing, the
    // reported code is that of a success, usually 0.
    if (FAILED(hr) || options.RaytracingTier == D3D12_RAYTRACING_TIER_NOT_SUPPORTED)
      return {CandidateTrial::kNoRaytracing, uint32_t(hr), 0};
    trial.nodeCount = device->GetNodeCount();
    return trial;
  }
  void use(uint32_t index) override {
    // Needs a preceding test of the same index: the map's operator[] would otherwise add an empty
    // reference and put it among the chosen devices.
    chosen.push_back(held_[index]);
    held_.erase(index);
  }
  void release(uint32_t index) override { held_.erase(index); }

  std::vector<ComRef<ID3D12Device5>> chosen;

 private:
  IDXGIFactory4* factory_;
  std::map<uint32_t, ComRef<ID3D12Device5>> held_;
};

AppRenderer::AppRenderer(FrameMailbox* frames, unsigned width, unsigned height, const ZE::Table<int>& adapterList,
                         const SystemFacts& facts)
    : mailbox_(frames), capture_(std::make_unique<VideoCapture>(nullptr)) {
  frameTimer_.start();
  // Both checks report through errorText, and the first message ends construction. The capture
  // object made without a device is already in place, so recordingActive and encoderErrorText have
  // something to ask even then.
  checkSystem(facts, errorText);
  if (!errorText.empty()) return;
  cachedNvidiaDriverVersion(facts, errorText);
  if (!errorText.empty()) return;
  ComRef<IDXGIFactory4> factory;
  HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(factory.put()));
  if (FAILED(hr)) {
    reportD3DError("CreateDXGIFactory1(IID_PPV_ARGS(&pDxgiFactory))", hr);
  } else {
    enumerateAdapters(factory.get(), adapterList, facts);
  }
  // Also reached when the factory could not be created, since no adapter was enumerated then.
  if (devices_.empty()) {
    errorText = "No suitable GPU device found! A DXR-compatible device is required.";
    return;
  }
  context_ = std::make_unique<zedx::CommandWrapper>(devices_[0].get(), 1, nullptr, kFramesInFlight,
                                                    D3D12_COMMAND_LIST_TYPE_DIRECT);
  if (context_->cmdList) context_->cmdList->SetName(L"Tesmor AppRenderer Command List");
  // The handle must be set before the presenter is registered and the swap chain created, as both
  // use it to find each other.
  window_ = HWND(nextWindowHandle++);
  if (mailbox_) {
    const SwdPresenter presenter{&presentToMailbox, mailbox_};
    swdRegisterPresenter(window_, &presenter);
    presenterRegistered_ = true;
  }
  // A failure leaves swapChain_ empty without setting errorText; createBackBuffers then does
  // nothing and renderAndPresent renders without a target.
  swapChain_ = createSwapChain(factory.get(), width, height, context_->getQueue(), kFramesInFlight);
  createBackBuffers();
  // Replaces the placeholder capture now that a device exists.
  capture_ = std::make_unique<VideoCapture>(devices_[0].get());
  capture_->resize(width, height);
}

AppRenderer::~AppRenderer() { release(); }

bool AppRenderer::recordingActive() const { return capture_->isEncoding(); }

const std::string& AppRenderer::encoderErrorText() const { return capture_->errorText(); }

// Null after a construction that ended early and after release.
ID3D12CommandQueue* AppRenderer::presentQueue() const { return context_ ? context_->getQueue() : nullptr; }

void AppRenderer::enumerateAdapters(IDXGIFactory4* factory, const ZE::Table<int>& adapterList,
                                    const SystemFacts& facts) {
  std::vector<AdapterFacts> adapters;
  for (UINT i = 0;; ++i) {
    ComRef<IDXGIAdapter1> adapter;
    if (factory->EnumAdapters1(i, adapter.put()) == DXGI_ERROR_NOT_FOUND) break;
    DXGI_ADAPTER_DESC1 desc{};
    adapter->GetDesc1(&desc);
    AdapterFacts a;
    a.vendorId = desc.VendorId;
    a.deviceId = desc.DeviceId;
    a.subsystemId = desc.SubSysId;
    a.description = narrow(desc.Description);
    a.dedicatedVideoMemory = desc.DedicatedVideoMemory;
    // The position in this vector equals the DXGI adapter index, which the tester later passes
    // back to EnumAdapters1; leaving an adapter out here would shift the indices.
    adapters.push_back(a);
  }
  std::vector<int> requested;
  for (int i = 0; i < adapterList.count(); ++i) requested.push_back(adapterList[i]);
  Tester tester(factory);
  chooseAdapters(adapters, requested, isLaptop(facts), tester, deviceInfos_);
  devices_ = std::move(tester.chosen);
  // The list holds plain pointers in the order of choice, while devices_ keeps the references, so
  // the two have to be cleared together.
  for (const auto& d : devices_) deviceList_.append(d.get());
}

ComRef<IDXGISwapChain3> AppRenderer::createSwapChain(IDXGIFactory4* factory, unsigned width, unsigned height,
                                                     ID3D12CommandQueue* queue, unsigned bufferCount) {
  if (!factory || !queue) return {};
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = width;
  desc.Height = height;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.Stereo = FALSE;
  // Flip-model swap chains do not accept multisampled buffers, so the count has to be 1.
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = bufferCount;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  desc.Flags = 0;
  ComRef<IDXGISwapChain1> chain;
  HRESULT hr = factory->CreateSwapChainForHwnd(queue, window_, &desc, nullptr, nullptr, chain.put());
  if (FAILED(hr)) {
    reportD3DError("Failed to create the swap-chain !", hr);
    return {};
  }
  // The newer interface is needed for GetCurrentBackBufferIndex. If the query fails, the result is
  // empty and is treated like a missing swap chain.
  ComRef<IDXGISwapChain3> chain3;
  hr = chain->QueryInterface(IID_PPV_ARGS(chain3.put()));
  if (FAILED(hr)) reportD3DError("pSwapChain->QueryInterface(IID_PPV_ARGS(&pSwapChain3))", hr);
  return chain3;
}

void AppRenderer::createBackBuffers() {
  if (!swapChain_ || devices_.empty()) return;
  rtvHeap_.reset();
  D3D12_DESCRIPTOR_HEAP_DESC desc{};
  desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
  desc.NumDescriptors = kFramesInFlight;
  desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  desc.NodeMask = 0;
  ID3D12Device5* device = devices_[0].get();
  HRESULT hr = device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(rtvHeap_.put()));
  if (FAILED(hr)) {
    reportD3DError("devices[0]->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&rtvHeap.pHeap))", hr);
    return;
  }
  // The descriptor size depends on the device, so it must be queried. With a step of 32 the second
  // view lies 32 bytes after the start of the heap.
  const UINT step = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  for (int i = 0; i < kFramesInFlight; ++i) {
    hr = swapChain_->GetBuffer(UINT(i), IID_PPV_ARGS(frames_[i].buffer.put()));
    if (FAILED(hr)) {
      reportD3DError("mpSwapChain->GetBuffer(i, IID_PPV_ARGS(&mFrameObjects[i].pSwapChainBuffer))", hr);
      continue;
    }
    D3D12_CPU_DESCRIPTOR_HANDLE handle = rtvHeap_->GetCPUDescriptorHandleForHeapStart();
    // The counter has to be 0 on entry, which releaseBackBuffers ensures; otherwise the views
    // would run past the kFramesInFlight slots. It moves on just for buffers that were obtained,
    // so a failed one leaves no gap.
    handle.ptr += SIZE_T(rtvCounter_++) * step;
    D3D12_RENDER_TARGET_VIEW_DESC view{};
    view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
    device->CreateRenderTargetView(frames_[i].buffer.get(), &view, handle);
    frames_[i].view = handle;
  }
}

void AppRenderer::releaseBackBuffers() {
  rtvHeap_.reset();
  rtvCounter_ = 0;
  // DXGI refuses to resize the buffers while references to them remain. The stored view handles
  // are stale from here until createBackBuffers sets them again.
  for (FrameObject& f : frames_) f.buffer.reset();
}

void AppRenderer::flush() {
  if (!context_) return;
  context_->executeAndSignal();
  context_->waitForGpu();
}

// Returns what the capture reports about its own resize, not whether the swap chain could be
// resized. The order is fixed: wait for the GPU, drop the buffers, resize, then create the views
// anew.
bool AppRenderer::resize(unsigned width, unsigned height) {
  if (!swapChain_) return false;
  const bool captureStopped = capture_->resize(width, height);
  flush();
  releaseBackBuffers();
  // Zeroed so that a failed GetDesc leaves the format at DXGI_FORMAT_UNKNOWN, which ResizeBuffers
  // takes as keeping the current one.
  DXGI_SWAP_CHAIN_DESC desc{};
  HRESULT hr = swapChain_->GetDesc(&desc);
  if (FAILED(hr)) reportD3DError("mpSwapChain->GetDesc(&desc)", hr);
  hr = swapChain_->ResizeBuffers(kFramesInFlight, width, height, desc.BufferDesc.Format, desc.Flags);
  if (FAILED(hr))
    reportD3DError("mpSwapChain->ResizeBuffers(numFramesInFlight, width, height, desc.BufferDesc.Format, desc.Flags)",
                   hr);
  createBackBuffers();
  return captureStopped;
}

// With a core it renders a new image; without one it repeats the last image for a paused tick. The
// result is the core's, or true when there is none; a failed Present is reported but does not
// change it.
bool AppRenderer::renderAndPresent(TesmorGUI* overlay, zedx::TesmorCore* core, int videoFrames) {
  // Without a swap chain the core still renders, but with no target to copy into.
  if (!swapChain_) return core ? core->renderFrame(nullptr, nullptr) : true;
  const int b = int(swapChain_->GetCurrentBackBufferIndex());
  bool result = true;
  if (core) {
    ID3D12Resource* encodeTarget = videoFrames > 0 ? capture_->encodeCopy(b) : nullptr;
    result = core->renderFrame(frames_[b].buffer.get(), encodeTarget);
    lastPresented_ = b;
    if (encodeTarget) {
      // The encoder reads the copy through its own device: the copy must be complete.
      flush();
      // The frame is handed over before the overlay is drawn, and the overlay goes into the back
      // buffer alone, so recordings do not contain it.
      capture_->submitFrame(b, videoFrames);
    }
    // Only over a fresh image: a paused tick's copy already holds the overlay.
    if (overlay && overlay->active)
      overlay->render(devices_[0].get(), frames_[b].buffer.get(), frames_[b].view,
                      float(double(frameTimer_.restart(ZUtils::kMilliseconds)) * 0.001));
  } else if (b != lastPresented_ && frames_[b].buffer && frames_[lastPresented_].buffer) {
    // lastPresented_ is not updated here, so each paused tick copies from the last rendered
    // buffer: if that is 0, ticks on buffers 1 and 2 both copy from 0, and a tick on 0 presents
    // without a copy.
    ID3D12GraphicsCommandList4* list = context_->cmdList.get();
    context_->transitionBarrier(frames_[lastPresented_].buffer.get(), D3D12_RESOURCE_STATE_PRESENT,
                                D3D12_RESOURCE_STATE_COPY_SOURCE);
    context_->transitionBarrier(frames_[b].buffer.get(), D3D12_RESOURCE_STATE_PRESENT,
                                D3D12_RESOURCE_STATE_COPY_DEST);
    list->CopyResource(frames_[b].buffer.get(), frames_[lastPresented_].buffer.get());
    // Both buffers go back to the present state, which Present requires and the next paused copy
    // assumes as its starting point.
    context_->transitionBarrier(frames_[lastPresented_].buffer.get(), D3D12_RESOURCE_STATE_COPY_SOURCE,
                                D3D12_RESOURCE_STATE_PRESENT);
    context_->transitionBarrier(frames_[b].buffer.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                                D3D12_RESOURCE_STATE_PRESENT);
    // Submitted ahead of Present on the queue the swap chain was created with, so the copy runs
    // before the flip and the CPU need not wait for it.
    context_->executeAndSignal();
    context_->nextFrame();
    ++pausedCopies_;
  }
  // A sync interval of 0 presents without waiting for the vertical blank.
  const HRESULT hr = swapChain_->Present(0, 0);
  if (FAILED(hr)) reportD3DError("mpSwapChain->Present(0, 0)", hr);
  return result;
}

void AppRenderer::release() {
  // DXGI does not allow a swap chain to be released while it is fullscreen, so it is switched to
  // windowed mode first.
  if (swapChain_) swapChain_->SetFullscreenState(FALSE, nullptr);
  capture_->release();
  // Waits until the GPU has finished with the back buffers that are dropped below. It does nothing
  // if no context was made or it is already gone.
  flush();
  errorText.clear();
  deviceInfos_.clear();
  releaseBackBuffers();
  swapChain_.reset();
  // The presenter is unregistered after the swap chain has been dropped, and the flag keeps a
  // second release from unregistering the handle again.
  if (presenterRegistered_) {
    swdUnregisterPresenter(window_);
    presenterRegistered_ = false;
  }
  // The context was built on the first device, so it goes before the devices do.
  context_.reset();
  deviceList_.clear();
  devices_.clear();
}

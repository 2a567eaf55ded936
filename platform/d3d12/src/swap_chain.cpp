/*
 * Shows rendered back buffers in a window through the presenter registered for it. Present1 puts a
 * job on the command queue that hands the buffer's pixels to the presenter, then moves on to the
 * next buffer without waiting for that job. The number of jobs in flight is shared between the
 * calling thread and the queue under mutex_; it limits how far the caller runs ahead and lets
 * ResizeBuffers wait until no present is left. createSwapChain checks the description, and a chain
 * is handed out only once its buffers exist.
 */
#include "swap_chain.h"

#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "command_queue.h"
#include "device.h"
#include "handles.h"
#include "layout.h"
#include "log.h"
#include "not_implemented.h"
#include "resource.h"

namespace swd {
namespace {

class SwapChain final : public ComObject<IDXGISwapChain3, IDXGIObject, IDXGIDeviceSubObject, IDXGISwapChain,
                                         IDXGISwapChain1, IDXGISwapChain2, IDXGISwapChain3> {
 public:
  // Takes its own references on the queue and on the factory, which may be null. Buffers are made
  // separately by createBuffers, so that a failure can be returned.
  SwapChain(CommandQueue* queue, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc, IUnknown* factory)
      : queue_(queue), window_(window), desc_(desc), factory_(factory) {
    queue_->AddRef();
    if (factory_) factory_->AddRef();
  }
  // The queue is drained first because queued presents use this object's mutex and counters;
  // destroying the members earlier would leave those jobs with a dead object.
  ~SwapChain() override {
    queue_->drain();
    releaseBuffers();
    queue_->Release();
    if (factory_) factory_->Release();
  }

  HRESULT createBuffers() { return makeBuffers(desc_, &buffers_); }

  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID n, UINT s, const void* d) override {
    return private_.set(n, s, d);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID n, const IUnknown* u) override {
    return private_.setInterface(n, u);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID n, UINT* s, void* d) override {
    return private_.get(n, s, d);
  }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** out) override {
    if (!factory_) return E_NOINTERFACE;
    return factory_->QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** out) override {
    return queue_->QueryInterface(riid, out);
  }

  HRESULT STDMETHODCALLTYPE Present(UINT sync, UINT flags) override { return Present1(sync, flags, nullptr); }
  HRESULT STDMETHODCALLTYPE Present1(UINT sync, UINT flags, const DXGI_PRESENT_PARAMETERS*) override {
    if (sync > 4) return DXGI_ERROR_INVALID_CALL;
    // A test present returns before the buffer index, the counters or the queue are touched.
    if (flags & DXGI_PRESENT_TEST) return S_OK;
    if (buffers_.empty()) return DXGI_ERROR_INVALID_CALL;  // a resize and its undo both failed
    Resource* buffer = buffers_[current_];
    // This reference belongs to the queued job, which releases it after presenting.
    buffer->AddRef();
    HWND window = window_;
    {
      // With the starting latency of 3, a fourth present sleeps here until one of the three before
      // it is done.
      std::unique_lock lock(mutex_);
      // At most `latency_` frames wait on the queue, as DXGI keeps them.
      done_.wait(lock, [&] { return inFlight_ < latency_; });
      ++inFlight_;
    }
    // The presenter is looked up when the job runs, not when Present is called. If the window has
    // none, the frame is not shown but still counts as finished.
    queue_->enqueue([this, buffer, window] {
      SwdPresenter presenter;
      if (findPresenter(window, &presenter) && presenter.present) {
        const SubresourceLayout& l = buffer->subresources()[0];
        SwdImage image{buffer->data() + l.offset, l.width, l.height, l.rowPitch,
                       uint32_t(buffer->desc().Format)};
        presenter.present(presenter.user, &image);
      }
      // Released before the count goes down: ResizeBuffers waits for the count to reach zero and
      // then expects one reference per buffer, so the other order could make it refuse a valid
      // resize.
      buffer->Release();
      {
        std::lock_guard lock(mutex_);
        --inFlight_;
      }
      // Wakes all waiters because they wait for different things: Present1 for room under the
      // latency, waitForPresents for zero.
      done_.notify_all();
    });
    ++presentCount_;
    // With two buffers the index goes 0, 1, 0. It moves on at once, even though the old buffer may
    // still be waiting on the queue.
    current_ = (current_ + 1) % UINT(buffers_.size());
    if (sync > 0) pace(sync);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID riid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= buffers_.size()) return DXGI_ERROR_INVALID_CALL;
    // The caller gets a reference of its own and must release it before ResizeBuffers can succeed.
    return buffers_[index]->QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL fullscreen, IDXGIOutput*) override {
    // The chain is windowed only: a request to leave fullscreen succeeds, one to enter it is
    // refused.
    return fullscreen ? DXGI_ERROR_UNSUPPORTED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) override {
    if (fullscreen) *fullscreen = FALSE;
    if (target) *target = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* d) override {
    if (!d) return E_INVALIDARG;
    *d = {};
    d->BufferDesc.Width = desc_.Width;
    d->BufferDesc.Height = desc_.Height;
    d->BufferDesc.Format = desc_.Format;
    d->SampleDesc = desc_.SampleDesc;
    d->BufferUsage = desc_.BufferUsage;
    d->BufferCount = desc_.BufferCount;
    d->OutputWindow = window_;
    d->Windowed = TRUE;
    d->SwapEffect = desc_.SwapEffect;
    d->Flags = desc_.Flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                          UINT flags) override {
    // Works on a copy, so desc_ still describes the old buffers if a later step fails. Zero for
    // count, width or height and an unknown format mean keep the present value; flags are replaced
    // every time.
    DXGI_SWAP_CHAIN_DESC1 next = desc_;
    if (count) next.BufferCount = count;
    if (width) next.Width = width;
    if (height) next.Height = height;
    if (format != DXGI_FORMAT_UNKNOWN) next.Format = format;
    next.Flags = flags;
    if (next.BufferCount < 2 || next.BufferCount > 16) return DXGI_ERROR_INVALID_CALL;
    // Checked while the old buffers still exist, so an impossible size or format leaves the chain
    // as it was.
    if (const char* why = checkResourceDesc(bufferDesc(next))) {
      log("ResizeBuffers: %s", why);
      return E_INVALIDARG;
    }
    // As in DXGI, every outside reference to a back buffer must be gone; a present still
    // queued holds one of the chain's own.
    waitForPresents();
    for (Resource* b : buffers_) {
      // The AddRef and Release pair reads the reference count: Release returns what remains, and 1
      // means that just the chain holds the buffer.
      b->AddRef();
      if (b->Release() > 1) return DXGI_ERROR_INVALID_CALL;
    }
    // The presents are finished, but other work on the queue may still use the old buffers.
    queue_->drain();
    // Freed before the new set is made, so the two sets never take up memory together.
    releaseBuffers();
    HRESULT hr = makeBuffers(next, &buffers_);
    if (FAILED(hr)) {
      // Refused (out of memory): the chain goes on with buffers of its old description,
      // the old ones' memory just freed for them.
      if (FAILED(makeBuffers(desc_, &buffers_)))
        log("ResizeBuffers: the old back buffers could not be made again");
      // desc_ and current_ are unchanged, and the index still fits because the old count was used
      // again. If that failed too, buffers_ is empty and Present1 and GetBuffer refuse.
      return hr;
    }
    desc_ = next;
    // The old index could lie beyond the end if the new count is smaller.
    current_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** out) override {
    if (out) *out = nullptr;
    return DXGI_ERROR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS*) override {
    return notImplemented("IDXGISwapChain::GetFrameStatistics");
  }
  HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = presentCount_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* d) override {
    if (!d) return E_INVALIDARG;
    *d = desc_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* d) override {
    if (!d) return E_INVALIDARG;
    *d = {};
    d->Windowed = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHwnd(HWND* window) override {
    if (!window) return E_INVALIDARG;
    *window = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCoreWindow(REFIID, void**) override { return DXGI_ERROR_INVALID_CALL; }
  BOOL STDMETHODCALLTYPE IsTemporaryMonoSupported() override { return FALSE; }
  HRESULT STDMETHODCALLTYPE GetRestrictToOutput(IDXGIOutput** out) override {
    if (out) *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBackgroundColor(const DXGI_RGBA* c) override {
    if (c) background_ = *c;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBackgroundColor(DXGI_RGBA* c) override {
    if (c) *c = background_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRotation(DXGI_MODE_ROTATION r) override {
    return r == DXGI_MODE_ROTATION_IDENTITY ? S_OK : DXGI_ERROR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE GetRotation(DXGI_MODE_ROTATION* r) override {
    if (r) *r = DXGI_MODE_ROTATION_IDENTITY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSourceSize(UINT, UINT) override {
    return notImplemented("IDXGISwapChain2::SetSourceSize");
  }
  HRESULT STDMETHODCALLTYPE GetSourceSize(UINT* w, UINT* h) override {
    if (w) *w = desc_.Width;
    if (h) *h = desc_.Height;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT latency) override {
    if (latency == 0 || latency > 16) return DXGI_ERROR_INVALID_CALL;
    std::lock_guard lock(mutex_);
    // Frames already in flight stay there; after lowering the latency, the next present waits
    // until the count falls below the new limit.
    latency_ = latency;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* latency) override {
    if (!latency) return E_INVALIDARG;
    *latency = latency_;
    return S_OK;
  }
  HANDLE STDMETHODCALLTYPE GetFrameLatencyWaitableObject() override {
    notImplemented("IDXGISwapChain2::GetFrameLatencyWaitableObject");
    return nullptr;
  }
  HRESULT STDMETHODCALLTYPE SetMatrixTransform(const DXGI_MATRIX_3X2_F*) override {
    return notImplemented("IDXGISwapChain2::SetMatrixTransform");
  }
  HRESULT STDMETHODCALLTYPE GetMatrixTransform(DXGI_MATRIX_3X2_F*) override {
    return notImplemented("IDXGISwapChain2::GetMatrixTransform");
  }
  UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() override { return current_; }
  HRESULT STDMETHODCALLTYPE CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE space, UINT* support) override {
    if (!support) return E_INVALIDARG;
    *support = space == DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetColorSpace1(DXGI_COLOR_SPACE_TYPE space) override {
    return space == DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE ResizeBuffers1(UINT count, UINT w, UINT h, DXGI_FORMAT f, UINT flags, const UINT*,
                                           IUnknown* const*) override {
    return ResizeBuffers(count, w, h, f, flags);
  }

 private:
  // Used both for the check in ResizeBuffers and for creation, so what is checked is what gets
  // made.
  static D3D12_RESOURCE_DESC bufferDesc(const DXGI_SWAP_CHAIN_DESC1& desc) {
    D3D12_RESOURCE_DESC rd{};
    rd.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    rd.Width = desc.Width;
    rd.Height = desc.Height;
    rd.DepthOrArraySize = 1;
    rd.MipLevels = 1;
    rd.Format = desc.Format;
    rd.SampleDesc = {1, 0};
    rd.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    return rd;
  }
  // All of `desc`'s back buffers into `out`, or none.
  HRESULT makeBuffers(const DXGI_SWAP_CHAIN_DESC1& desc, std::vector<Resource*>* out) {
    // `out` must be empty on entry, since a failure releases everything in it: if the third of
    // three buffers cannot be made, the first two are released and the vector is cleared.
    Device* device = queue_->device();
    D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                               D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
    const D3D12_RESOURCE_DESC rd = bufferDesc(desc);
    for (UINT i = 0; i < desc.BufferCount; ++i) {
      ID3D12Resource* r = nullptr;
      HRESULT hr = device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &rd,
                                                   D3D12_RESOURCE_STATE_PRESENT, nullptr, IID_PPV_ARGS(&r));
      if (FAILED(hr)) {
        for (Resource* b : *out) b->Release();
        out->clear();
        return hr;
      }
      // The vector takes over the reference from creation; releaseBuffers gives it back.
      out->push_back(asResource(r));
    }
    return S_OK;
  }
  void waitForPresents() {
    // The wait lets go of mutex_ while it sleeps, so the queued jobs can take it and lower the
    // count.
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return inFlight_ == 0; });
  }
  void releaseBuffers() {
    for (Resource* b : buffers_) b->Release();
    buffers_.clear();
  }
  // Sync intervals wait for that many 60 Hz refreshes since the last present.
  void pace(UINT sync) {
    // An interval of 2 gives 33334 microseconds.
    auto period = std::chrono::microseconds(16667) * sync;
    auto now = std::chrono::steady_clock::now();
    if (lastPresent_ + period > now) std::this_thread::sleep_until(lastPresent_ + period);
    // Stamped after the sleep, so a late frame moves the schedule instead of making the following
    // ones hurry to catch up.
    lastPresent_ = std::chrono::steady_clock::now();
  }

  CommandQueue* queue_;
  HWND window_;
  DXGI_SWAP_CHAIN_DESC1 desc_;
  IUnknown* factory_;
  std::vector<Resource*> buffers_;
  UINT current_ = 0;
  UINT presentCount_ = 0;
  UINT latency_ = 3;
  // How many presents are queued or running; read and changed under mutex_.
  UINT inFlight_ = 0;
  std::mutex mutex_;
  std::condition_variable done_;
  DXGI_RGBA background_{0, 0, 0, 1};
  std::chrono::steady_clock::time_point lastPresent_{};
  PrivateData private_;
};

}  // namespace

HRESULT createSwapChain(IUnknown* queue, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc, IUnknown* factory,
                        IDXGISwapChain1** out) {
  *out = nullptr;
  ID3D12CommandQueue* q = nullptr;
  if (!queue || FAILED(queue->QueryInterface(IID_PPV_ARGS(&q)))) return DXGI_ERROR_INVALID_CALL;
  // The cast requires that the queue come from this implementation.
  auto* cq = static_cast<CommandQueue*>(q);
  bool flip =
      desc.SwapEffect == DXGI_SWAP_EFFECT_FLIP_DISCARD || desc.SwapEffect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  // Zero sizes are refused here, while ResizeBuffers reads them as keep, so the chain has a real
  // size to fall back on.
  if (!flip || desc.BufferCount < 2 || desc.BufferCount > 16 || desc.SampleDesc.Count != 1 ||
      desc.Width == 0 || desc.Height == 0 || cq->GetDesc().Type != D3D12_COMMAND_LIST_TYPE_DIRECT) {
    q->Release();
    return DXGI_ERROR_INVALID_CALL;
  }
  auto* chain = new SwapChain(cq, window, desc, factory);
  // The chain took its own reference in its constructor, so the one from QueryInterface is given
  // back.
  q->Release();
  HRESULT hr = chain->createBuffers();
  if (FAILED(hr)) {
    // Drops the sole reference; the destructor then releases the queue and the factory.
    chain->Release();
    return hr;
  }
  *out = chain;
  return S_OK;
}

}  // namespace swd

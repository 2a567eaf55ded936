#pragma once
// The texture manager's threads: a control thread that only runs the load job on the
// load threads and waits, and the load job, whose threads take queued requests until
// they are told to stop, sleeping on an auto-reset wake event while the queue is empty.
#include <atomic>
#include <cstdint>

#include "foundation/thread_manager.h"
#include "renderer/gpu/windows_layer.h"
#include "renderer/textures/upload_sink.h"

namespace zedx {

class TextureManager;

class TextureManagerLoadThread : public ZUtils::MultiThreaded {
 public:
  template <int N>
  using TexMgrImgBuffer8bit = TexMgrImgBufferBase<uint8_t, N>;
  template <int N>
  using TexMgrImgBuffer16bit = TexMgrImgBufferBase<Half, N>;
  template <int N>
  using TexMgrImgBufferFloat = TexMgrImgBufferBase<float, N>;

  TextureManagerLoadThread(TextureManager& manager, win::HANDLE wake) : manager_(manager), wake_(wake) {}
  int run(std::atomic<int32_t>* stop, std::atomic<int32_t>* done, int threadIndex, int threadCount) override;
  const char* getName() override { return "zedx TextureManager Load Thread"; }

  // Sets the stop flag. The pool clears the job's own flag when it starts the job, so
  // a stop asked for before that is kept here as well.
  void requestStop() {
    stopRequested_.store(true);
    stopValue.store(1);
  }

 private:
  bool stopped(const std::atomic<int32_t>* stop) const {
    return stopRequested_.load() || (stop && stop->load());
  }

  TextureManager& manager_;
  win::HANDLE wake_;
  std::atomic<bool> stopRequested_{false};
};

class TextureManagerControlThread : public ZUtils::ThreadProcedure {
 public:
  explicit TextureManagerControlThread(TextureManager& manager);
  // Closes the wake event; only once `finished` is set (or the thread never ran).
  ~TextureManagerControlThread() override;
  void run(void* data) override;
  const char* getName() override { return "zedx TextureManager Ctrl Thread"; }

  TextureManager& manager;
  win::HANDLE wakeEvent;
  TextureManagerLoadThread loadJob;
  std::atomic<bool> finished{false};
};

}  // namespace zedx

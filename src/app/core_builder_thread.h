// The thread the renderer core is built on at start-up, so that the window stays painted
// while the core compiles its pipelines.
#pragma once

#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <QThread>

#include <exception>
#include <memory>

#include "foundation/table.h"
#include "renderer/core/tesmor_core.h"

class CoreBuilderThread : public QThread {
 public:
  CoreBuilderThread(int32_t width, int32_t height, const ZE::Table<ID3D12Device5*>& devices, ID3D12CommandQueue* queue,
                    zedx::ImportServices* importServices)
      : width_(width), height_(height), devices_(devices), queue_(queue), importServices_(importServices) {}

  // The core built; null until run has returned, and when it threw (failure() says why).
  std::unique_ptr<zedx::TesmorCore> core;
  std::exception_ptr failure;

 protected:
  void run() override {
    try {
      core = std::make_unique<zedx::TesmorCore>(width_, height_, devices_, queue_, importServices_);
    } catch (...) {
      failure = std::current_exception();
    }
  }

 private:
  int32_t width_, height_;
  const ZE::Table<ID3D12Device5*>& devices_;
  ID3D12CommandQueue* queue_;
  zedx::ImportServices* importServices_;
};

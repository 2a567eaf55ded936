// What the capture tests and benchmarks share: device 0 of the software device as the
// renderer makes it, and the log lines written while an object of LogLines lives.
#pragma once

#include <swd/d3d12.h>
#include <swd/swd.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"

// Device 0 (null when it cannot be made); the caller releases it.
inline ID3D12Device* createDevice0() {
  IDXGIFactory4* factory = nullptr;
  if (CreateDXGIFactory1(IID_PPV_ARGS(&factory)) != S_OK) return nullptr;
  IDXGIAdapter1* adapter = nullptr;
  const HRESULT found = factory->EnumAdapters1(0, &adapter);
  factory->Release();
  if (found != S_OK) return nullptr;
  ID3D12Device* device = nullptr;
  D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device));
  adapter->Release();
  return device;
}

// Collects the global log while it lives (from any thread) and restores the handler.
class LogLines {
 public:
  LogLines() : saved_(globalLogHandler()) {
    globalLogHandler() = {[](void* user, const char* text, int, int) {
                            auto* self = static_cast<LogLines*>(user);
                            std::lock_guard lock(self->mutex_);
                            self->lines_.push_back(text);
                          },
                          this};
  }
  ~LogLines() { globalLogHandler() = saved_; }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  bool has(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  LogHandler saved_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

/*
 * Redirects the process-wide log handler and D3D error callback to static functions that append to
 * vectors of the instance passed as self. A mutex guards both vectors, and the readers return
 * copies, so a test can inspect them while other threads log.
 */
#pragma once
// Collects the global log's lines (without their line breaks) and the D3D error reports
// while it lives, for tests that check what the renderer said.

#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "renderer/gpu/d3d_error.h"

namespace zedx::testing {

class CapturedLog {
 public:
  // The previous handler is saved before it is replaced. The handler keeps this object's address,
  // so the object can't be copied.
  CapturedLog() : saved_(globalLogHandler()) {
    globalLogHandler() = {&CapturedLog::onLine, this};
    setD3DErrorCallback(&CapturedLog::onReport, this);
  }
  // Restores the saved log handler, but clears the report callback instead of restoring an earlier
  // one.
  ~CapturedLog() {
    setD3DErrorCallback(nullptr, nullptr);
    globalLogHandler() = saved_;
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Lines that contain the text.
  int count(const std::string& text) {
    std::lock_guard lock(mutex_);
    int n = 0;
    // Adds one per matching line, however often the text occurs in it.
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    reports_.clear();
  }

 private:
  static void onLine(void* self, const char* text, int, int) {
    auto* log = static_cast<CapturedLog*>(self);
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard lock(log->mutex_);
    log->lines_.push_back(line);
  }
  static void onReport(void* self, const char* title, const char* text) {
    auto* log = static_cast<CapturedLog*>(self);
    std::lock_guard lock(log->mutex_);
    log->reports_.push_back(std::string(title) + "|" + text);
  }

  LogHandler saved_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> reports_;
};

}  // namespace zedx::testing

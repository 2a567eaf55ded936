/*
 * Captures progress messages for a test to inspect: vmessage formats each one and appends it with
 * its level to a public vector, in call order. The other overrides do nothing or return constants,
 * so the calling code is never told to abort or to process events.
 */
#pragma once

// Test double: a progress callback that keeps every message with its level.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/progress_callback.h"

namespace ZUtils {

class RecordingProgressCallback : public ProgressCallback {
 public:
  int unnamed7() override { return 1; }
  void setProgress(int) override {}
  int getProgress() override { return 0; }
  void unnamed13() override {}
  void unnamed14() override {}
  int abortRequested() override { return 0; }
  int unnamed16() override { return 0; }
  int needsEventProcessing() override { return 0; }
  void processEvents() override {}
  int unnamed23() override { return 0; }
  void unnamed24() override {}
  void unnamed26() override {}
  void unnamed27() override {}
  void beginMultiThreaded() override {}
  void endMultiThreaded() override {}
  void unnamed30() override {}
  void unnamed31() override {}
  void vmessage(int level, const char* format, va_list args) override {
    // Longer messages are cut to 1023 characters and still terminated.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    messages.emplace_back(level, text);
  }

  std::vector<std::pair<int, std::string>> messages;
};

}  // namespace ZUtils

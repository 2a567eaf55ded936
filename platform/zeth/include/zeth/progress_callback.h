#pragma once

// The progress and message sink that long operations report to: the scene
// parser, the plug-in library loader, the worker pool. The renderer core calls
// it through its virtual operations, so their order is part of the calling
// contract; the unnamed ones belong to that contract but mean nothing here.

#include <atomic>
#include <cstdarg>

#include "zeth/error_code.h"
#include "zeth/export.h"
#include "zeth/plugin.h"

namespace ZUtils {

// Message levels as the program and its callers use them.
enum ProgressLevel : int {
  kLevelErrorReport = 0,  // the lines of an error report
  kLevelError = 9998,
  kLevelWarning = 19998,
  kLevelInfo = 20000,      // statistics and summaries
  kLevelProgress = 30000,  // detailed progress notes
  kLevelDebug = 39998,     // notes such as "Found plugin \"%s\""
};

// What a progress callback notifies; its sixth operation receives the value.
class ZETH_API ProgressListener : public PluginBase {
 public:
  virtual void onProgressNotify(int value) = 0;
};

class ZETH_API ProgressCallback : public PluginBase {
 public:
  ProgressCallback() = default;
  ~ProgressCallback() override;

  virtual int resetTotal();
  virtual int unnamed7() = 0;
  // Stores n when above 0, else 1; returns the previous total.
  virtual int setTotal(int n);
  virtual int getTotal();
  virtual void addTotal(int n);
  virtual void setProgress(int done) = 0;
  virtual int getProgress() = 0;
  virtual void unnamed13() = 0;
  virtual void unnamed14() = 0;
  // Non-zero asks running work to stop.
  virtual int abortRequested() = 0;
  virtual int unnamed16() = 0;
  virtual void notifyListeners(int value);
  // 0 when already present (or when the table cannot grow), else appends and returns 1.
  virtual int addListener(ProgressListener* listener);
  // Moves the last listener into the removed one's place; 0 when absent.
  virtual int removeListener(ProgressListener* listener);
  virtual int hasListener(ProgressListener* listener);
  virtual int needsEventProcessing() = 0;
  virtual void processEvents() = 0;
  virtual int unnamed23() = 0;
  virtual void unnamed24() = 0;
  virtual void message(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  virtual void unnamed26() = 0;
  virtual void unnamed27() = 0;
  virtual void beginMultiThreaded() = 0;
  virtual void endMultiThreaded() = 0;
  virtual void unnamed30() = 0;
  virtual void unnamed31() = 0;
  virtual void unnamed32() {}
  virtual void unnamed33() {}
  virtual void unnamed34() {}
  virtual void unnamed35() {}
  virtual void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One level-0 message per record of the chain, "No error" for success.
  virtual void reportError(const ErrorCode& error);
  virtual void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Called once when a report (a folder scan, say) is complete.
  virtual void endReport() {}
  virtual void vmessage(int level, const char* format, va_list args) = 0;

  int listenerCount() const { return listenerCount_; }
  ProgressListener* listener(int i) const { return listeners_[i]; }

 protected:
  std::atomic<int> total_{0};

 private:
  ProgressListener** listeners_ = nullptr;
  int listenerCount_ = 0;
  int listenerCapacity_ = 0;
};

// A callback with neutral answers to everything but the message sink: progress is
// stored and read back, nothing asks to stop, no events to pump.
class ZETH_API BasicProgressCallback : public ProgressCallback {
 public:
  int unnamed7() override { return 1; }
  void setProgress(int done) override { progress_ = done; }
  int getProgress() override { return progress_; }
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

 private:
  int progress_ = 0;
};

}  // namespace ZUtils

#pragma once

#include <atomic>
#include <cstdarg>

#include "foundation/error_code.h"
#include "foundation/plugin_base.h"
#include "foundation/table.h"

namespace ZUtils {

// Message levels as the program and its callers use them.
enum ProgressLevel : int {
  kLevelErrorReport = 0,
  kLevelError = 9998,
  kLevelWarning = 19998,
  kLevelInfo = 20000,
  kLevelProgress = 30000,
  kLevelDebug = 39998,
};

// What a progress callback notifies; its sixth operation receives the value.
class ProgressListener : public PluginBase {
 public:
  virtual void onProgressNotify(int value) = 0;
};

// The progress and message sink of long operations. The order of the virtual
// operations is the calling contract with the renderer core; the unnamed ones are
// part of it but have no meaning in this program.
class ProgressCallback : public PluginBase {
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
  // 0 when already present, else appends and returns 1.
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
  virtual void unnamed41() {}
  virtual void vmessage(int level, const char* format, va_list args) = 0;

  int listenerCount() const { return listeners_.count(); }
  ProgressListener* listener(int i) const { return listeners_[i]; }

 protected:
  std::atomic<int> total_{0};

 private:
  ZE::Table<ProgressListener*, 0> listeners_;
};

}  // namespace ZUtils

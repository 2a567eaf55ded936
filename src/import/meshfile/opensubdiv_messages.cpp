/*
 * Routes OpenSubdiv's messages to the current target, or to the debug output when there is none.
 * Setting, clearing and forwarding share one mutex, so once a clear returns, no message is still
 * being delivered to that sink.
 */
#include "import/meshfile/opensubdiv_messages.h"

#include <opensubdiv/far/error.h>

#include <mutex>

#include "foundation/debug_output.h"
#include "zeth/progress_callback.h"

namespace ZUtils {

namespace {

namespace Far = OpenSubdiv::Far;

std::mutex targetLock;
ProgressCallback* target = nullptr;

void forwardError(Far::ErrorType type, const char* message) {
  // The lock stays held during the sink's call, so a sink must not set or clear the target from
  // its handler: the mutex isn't recursive.
  std::lock_guard<std::mutex> guard(targetLock);
  if (!target) {
    debugOutputPrintf("OpenSubdiv: %s\n", message);
  } else if (type != Far::FAR_NO_ERROR) {
    target->error("OpenSubdiv: %s", message);
  }
}

void forwardWarning(const char* message) {
  std::lock_guard<std::mutex> guard(targetLock);
  if (target)
    target->warning("OpenSubdiv: %s", message);
  else
    debugOutputPrintf("OpenSubdiv: %s\n", message);
}

}  // namespace

void installOpenSubdivCallbacks() {
  static std::once_flag once;
  std::call_once(once, [] {
    Far::SetErrorCallback(&forwardError);
    Far::SetWarningCallback(&forwardWarning);
  });
}

void setOpenSubdivMessageTarget(ProgressCallback* sink) {
  installOpenSubdivCallbacks();
  std::lock_guard<std::mutex> guard(targetLock);
  target = sink;
}

void clearOpenSubdivMessageTarget(ProgressCallback* sink) {
  std::lock_guard<std::mutex> guard(targetLock);
  if (target == sink) target = nullptr;
}

}  // namespace ZUtils

#include "renderer/textures/texture_manager_threads.h"

#include <exception>

#include "foundation/exception_msg.h"
#include "foundation/log.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {

int TextureManagerLoadThread::run(std::atomic<int32_t>* stop, std::atomic<int32_t>*, int threadIndex, int) {
  while (!stopped(stop)) {
    // A woken thread drains the queue before it sleeps again, so a signal that found
    // no sleeper is never needed later.
    while (!stopped(stop) && manager_.loadNext(threadIndex)) {
    }
    if (stopped(stop)) break;
    win::WaitForSingleObject(wake_, win::INFINITE);
  }
  return 0;
}

TextureManagerControlThread::TextureManagerControlThread(TextureManager& owner)
    : manager(owner),
      wakeEvent(win::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      loadJob(owner, wakeEvent) {}

TextureManagerControlThread::~TextureManagerControlThread() {
  if (wakeEvent) win::CloseHandle(wakeEvent);
}

void TextureManagerControlThread::run(void*) {
  try {
    manager.threads()->runMultiThreaded(manager.loadThreadCount(), &loadJob, nullptr, 1);
  } catch (const ZUtils::ExceptionMsg& e) {
    logMessage("ERROR: zedx TextureManager load threads ended: %s", e.getMessage());
  } catch (const std::exception& e) {
    logMessage("ERROR: zedx TextureManager load threads ended: %s", e.what());
  }
  // The last touch of this object: the owner may delete it once it reads true.
  finished.store(true);
}

}  // namespace zedx

#pragma once
// A worker pool for the length of a test.

#include "foundation/thread_manager.h"

namespace zedx::testing {

struct ThreadPool {
  ZUtils::ThreadManager* threads = ZUtils::createThreadManager();
  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool() { ZUtils::deleteThreadManager(threads); }
};

}  // namespace zedx::testing

#pragma once
// Runs AsyncTasks first in first out on a multi-threaded job of the worker pool, driven
// by a control thread; tasks are numbered in submission order. Destruction drains the
// queue: every submitted task runs and finishes before it returns.

#include <atomic>
#include <cstdint>

#include "foundation/sequence.h"
#include "foundation/thread_manager.h"
#include "renderer/gpu/async_task.h"
#include "win/critical_section.h"

namespace zedx {

class AsyncTaskManager;

class AsyncTaskManagerControlThread : public ZUtils::ThreadProcedure {
 public:
  const char* getName() override { return "zedx AsyncTaskManager Ctrl Thread"; }
};

class AsyncTaskManagerExecutionThread : public ZUtils::MultiThreaded {
 public:
  const char* getName() override { return "zedx AsyncTaskManager Execution Thread"; }
};

// The control thread and the execution job are one object.
class AsyncTaskManagerThreads final : public AsyncTaskManagerControlThread,
                                      public AsyncTaskManagerExecutionThread {
 public:
  explicit AsyncTaskManagerThreads(AsyncTaskManager& manager);
  ~AsyncTaskManagerThreads() override;

  void run(void* data) override;
  int run(std::atomic<int32_t>* stop, std::atomic<int32_t>* done, int threadIndex, int threadCount) override;

  AsyncTaskManager& manager;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  void* wakeEvent;
};

class AsyncTaskManager {
 public:
  // Fewer than one execution thread means one.
  AsyncTaskManager(ZUtils::ThreadManager* threads, int executionThreads);
  // Stops the threads once the queue is drained.
  ~AsyncTaskManager();
  AsyncTaskManager(const AsyncTaskManager&) = delete;
  AsyncTaskManager& operator=(const AsyncTaskManager&) = delete;

  // Queues the task (the manager owns it until its `finish`); answers its number.
  int submit(AsyncTask* task);
  void destroy() { delete this; }

  int executionThreads() const { return threadCount_; }
  int pendingCount();
  int executingCount();

 private:
  friend class AsyncTaskManagerThreads;
  struct QueueNode {
    AsyncTask* task = nullptr;
    int32_t number = 0;
    QueueNode* previous = nullptr;
    QueueNode* next = nullptr;
  };

  // The oldest pending task, or null when none is pending (the lock held).
  AsyncTask* takeOldestLocked();
  void runTasks();

  ZUtils::ThreadManager* threads_;
  int threadCount_;
  win::CRITICAL_SECTION lock_;
  ZUtils::SequenceST<QueueNode, 1000> nodePool_;
  QueueNode* freeNodes_ = nullptr;
  QueueNode pending_;  // the sentinel of the circular list
  int32_t nextNumber_ = 0;
  int pendingCount_ = 0;
  int executingCount_ = 0;
  AsyncTaskManagerThreads* control_ = nullptr;
};

}  // namespace zedx

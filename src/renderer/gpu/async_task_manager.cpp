/*
 * Keeps submitted tasks in a circular list that a fixed number of pool threads empties. The
 * constructor starts one control thread, which turns into a multi-threaded job; its threads loop
 * in runTasks, taking the oldest task under `lock_`, running it unlocked and sleeping on
 * `wakeEvent` when the list is empty. submit appends a task and sets that event. The destructor
 * raises `stop` and waits for `finished` before it frees what the threads use.
 */
#include "renderer/gpu/async_task_manager.h"

#include "foundation/critical_section.h"
#include "foundation/stopwatch.h"
#include "renderer/gpu/windows_layer.h"

namespace zedx {

AsyncTaskManagerThreads::AsyncTaskManagerThreads(AsyncTaskManager& owner)
    : manager(owner), wakeEvent(win::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

AsyncTaskManagerThreads::~AsyncTaskManagerThreads() {
  if (wakeEvent) win::CloseHandle(wakeEvent);
}

void AsyncTaskManagerThreads::run(void*) {
  manager.threads_->runMultiThreaded(manager.threadCount_, this, nullptr, 0);
  // Has to stay the last statement: the destructor deletes this object once it sees the flag.
  finished.store(true);
}

int AsyncTaskManagerThreads::run(std::atomic<int32_t>*, std::atomic<int32_t>*, int, int) {
  manager.runTasks();
  return 0;
}

AsyncTaskManager::AsyncTaskManager(ZUtils::ThreadManager* threads, int executionThreads)
    : threads_(threads), threadCount_(executionThreads < 1 ? 1 : executionThreads) {
  ZUtils::CriticalSection::init(&lock_);
  // The sentinel points at itself when the list is empty, so linking and unlinking need no null
  // checks.
  pending_.previous = pending_.next = &pending_;
  control_ = new AsyncTaskManagerThreads(*this);
  threads_->startThread(control_, nullptr);
}

AsyncTaskManager::~AsyncTaskManager() {
  control_->stop.store(true);
  // The event is auto-reset, so one set releases at most one waiting thread; it is set repeatedly
  // until the whole job has ended.
  while (!control_->finished.load()) {
    win::SetEvent(control_->wakeEvent);
    win::Sleep(1);
  }
  delete control_;
  nodePool_.freeAll();
  ZUtils::CriticalSection::destroy(&lock_);
}

int AsyncTaskManager::submit(AsyncTask* task) {
  int32_t number;
  {
    ZUtils::CriticalSectionLock lock(&lock_);
    // Number and queue place are taken under one lock, so their orders agree.
    number = nextNumber_++;
    QueueNode* node = freeNodes_;
    if (node)
      freeNodes_ = node->next;
    else
      node = nodePool_.newElement();
    node->task = task;
    node->number = number;
    node->previous = pending_.previous;
    node->next = &pending_;
    pending_.previous->next = node;
    pending_.previous = node;
    ++pendingCount_;
  }
  // Woken after the unlock, an execution thread finds the queue free at once.
  win::SetEvent(control_->wakeEvent);
  return number;
}

AsyncTask* AsyncTaskManager::takeOldestLocked() {
  if (pendingCount_ == 0) return nullptr;
  QueueNode* node = pending_.next;
  node->previous->next = node->next;
  node->next->previous = node->previous;
  AsyncTask* task = node->task;
  node->task = nullptr;
  node->next = freeNodes_;
  freeNodes_ = node;
  --pendingCount_;
  ++executingCount_;
  return task;
}

void AsyncTaskManager::runTasks() {
  for (;;) {
    ZUtils::CriticalSection::enter(&lock_);
    AsyncTask* task = takeOldestLocked();
    ZUtils::CriticalSection::leave(&lock_);
    if (task) {
      ZUtils::Stopwatch stopwatch;
      task->run();
      (void)stopwatch.elapsed(ZUtils::kNanoseconds);
      // The count drops before `finish`, so a task still finishing is neither pending nor
      // executing.
      ZUtils::CriticalSection::enter(&lock_);
      --executingCount_;
      ZUtils::CriticalSection::leave(&lock_);
      task->finish();
      continue;
    }
    // Stopping waits for an empty queue, so a task submitted just before the stop
    // still runs and finishes.
    if (control_->stop.load()) return;
    win::WaitForSingleObject(control_->wakeEvent, win::INFINITE);
  }
}

int AsyncTaskManager::pendingCount() {
  ZUtils::CriticalSectionLock lock(&lock_);
  return pendingCount_;
}

int AsyncTaskManager::executingCount() {
  ZUtils::CriticalSectionLock lock(&lock_);
  return executingCount_;
}

}  // namespace zedx

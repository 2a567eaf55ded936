#pragma once

#include <atomic>
#include <cstdint>

#include "zeth/progress_callback.h"

namespace ZUtils {

class MemoryTrackedDefaultImpl;

// One long-running thread body. The pool never deletes a procedure: its owner
// keeps it alive until the run has ended.
class ThreadProcedure {
 public:
  virtual ~ThreadProcedure() = default;
  virtual void run(void* data) = 0;
  // Names the thread for debuggers while it runs this; null keeps the name.
  virtual const char* getName() { return nullptr; }
};

// A job the pool runs on n threads at once while the caller waits. Each part gets
// its index and the count; a non-zero stop value asks every part to end early.
// The stop value and the done counters are read while parts run, hence atomic.
class MultiThreaded {
 public:
  virtual ~MultiThreaded() = default;
  // The pool ignores the result.
  virtual int run(std::atomic<int32_t>* stop, std::atomic<int32_t>* done, int threadIndex,
                  int threadCount) = 0;
  virtual const char* getName() { return nullptr; }

  std::atomic<int32_t> doneCount{0};  // added to the progress total
  std::atomic<int32_t> stopValue{0};
};

class ThreadManager {
 public:
  virtual ~ThreadManager() = default;
  // Ends every pool thread; with force, one that does not end in time is killed.
  virtual void terminateAll(int force) = 0;
  // Runs the job as n parts (0: the default count) on n distinct pool threads and
  // returns the job's stop value once all have returned. The caller runs no part.
  virtual int runMultiThreaded(int threadCount, MultiThreaded* job, ProgressCallback* progress,
                               int reportProgress) = 0;
  // 0 normal, 1 below normal, 2 idle; applies to work handed out afterwards.
  virtual void setPriority(int priorityIndex) = 0;
  // Hands the procedure to an idle or new thread and returns 0 at once.
  virtual int startThread(ThreadProcedure* procedure, void* data, int threadIndex) = 0;
  virtual int startThread(ThreadProcedure* procedure, void* data) = 0;
  virtual void setStackSize(int bytes) = 0;
  // The calling thread's index when it is a thread of this pool, else -1.
  virtual int currentThreadIndex() = 0;
  virtual MemoryTrackedDefaultImpl* getMemoryTracked() = 0;
};

// A new pool with the process memory tracker; deleteThreadManager ignores null.
ThreadManager* createThreadManager();
void deleteThreadManager(ThreadManager* pool);

// The process's default thread count, fixed on first use.
int getDefaultThreadCount();

}  // namespace ZUtils

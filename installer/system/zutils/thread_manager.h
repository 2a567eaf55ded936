// The installer build of the thread pool: procedures run once on a pool thread,
// multi-threaded jobs run on several while the caller waits. A manager is created
// where it is needed and destroyed only with deleteThreadManager.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "system/zutils/pool_topology.h"
#include "system/zutils/table.h"

namespace ZUtils {

class ThreadProcedure {
 public:
  virtual ~ThreadProcedure() = default;
  virtual void run(void* data) = 0;
  virtual const char* getName() { return nullptr; }
};

class MultiThreaded {
 public:
  virtual ~MultiThreaded() = default;
  virtual void run(int* stopFlag, int threadIndex, int threadCount) = 0;
  virtual const char* getName() { return nullptr; }
  int stop = 0;
};

// The installer build's progress interface: its message operation takes a leading 0.
class ProgressCallback {
 public:
  virtual ~ProgressCallback() = default;
  virtual void message(int zero, int level, const char* format, ...)
      __attribute__((format(printf, 4, 5))) = 0;
};

// No virtual destructor in this build: managers are destroyed by deleteThreadManager.
class ThreadManager {
 public:
  virtual void terminateAll(int wait) = 0;
  virtual int runMultiThreaded(int threadCount, MultiThreaded* job, ProgressCallback* progress, int flag) = 0;
  virtual void setPriority(int priority) = 0;
  virtual int startThread(ThreadProcedure* procedure, void* data, int flags) = 0;
  virtual int startThread(ThreadProcedure* procedure, void* data) = 0;
  virtual void setMode(int mode) = 0;
  virtual int currentThreadIndex() = 0;
  virtual void* memoryTracker() { return nullptr; }

 protected:
  ThreadManager() = default;
  ~ThreadManager() = default;
};

class WinThreadManager final : public ThreadManager {
 public:
  void terminateAll(int wait) override;
  int runMultiThreaded(int threadCount, MultiThreaded* job, ProgressCallback* progress, int flag) override;
  void setPriority(int priority) override { priority_ = priority; }
  int startThread(ThreadProcedure* procedure, void* data, int flags) override;
  int startThread(ThreadProcedure* procedure, void* data) override { return startThread(procedure, data, 0); }
  void setMode(int mode) override { mode_ = mode; }
  int currentThreadIndex() override;

  int threadCount();
  // Completion events the manager holds open (for the leak check of tests).
  int openEvents();

 private:
  friend WinThreadManager* createThreadManager(const PoolTopology& topology);
  friend void deleteThreadManager(WinThreadManager* manager);
  explicit WinThreadManager(const PoolTopology& topology);
  ~WinThreadManager();

  struct JobRecord {
    std::atomic<int32_t> active{0};
    std::mutex mutex;
    std::condition_variable* event = nullptr;  // created on first use
    std::atomic<int32_t> inUse{0};
  };
  struct Message {
    int command;  // 4096 job part, 4097 end, 4098 procedure
    ThreadProcedure* procedure;
    void* data;
    MultiThreaded* job;
    JobRecord* record;
    int jobIndex;
    int jobThreads;
  };
  struct PoolThread {
    int index = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Message> queue;
    bool idle = true;
    bool bound = false;  // to a node by a job; undone for a procedure
  };
  PoolThread* idleThread();
  void post(PoolThread* t, const Message& m);
  void threadProc(PoolThread* t);
  JobRecord* acquireJobRecord(int threadCount);
  // Under lock_: binds the job's thread for its slot when more than one node has processors.
  void bindForJob(PoolThread* t, int& slot, int& node);

  std::mutex lock_;
  ZE::Table<PoolThread*> threads_{-1};
  ZE::Table<JobRecord*> jobRecords_{10};
  int priority_ = 0;
  int mode_ = 0;
  const PoolTopology& topology_;
  PoolQueries queries_;
  bool layoutRead_ = false;
  PoolLayout layout_;
};

WinThreadManager* createThreadManager();
// A pool on a machine the caller describes.
WinThreadManager* createThreadManager(const PoolTopology& topology);
void deleteThreadManager(WinThreadManager* manager);
// ZETH_NUM_THREADS when positive, else the number of logical processors; computed once.
int getDefaultThreadCount();

}  // namespace ZUtils

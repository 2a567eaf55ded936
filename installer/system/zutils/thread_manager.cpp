/*
 * Runs single procedures and multi-part jobs on threads that are created on demand and then
 * reused. Starting work claims an idle thread or makes one and queues a message on it; the
 * thread's loop takes messages in order and marks itself idle after each. A job also borrows a
 * record whose counter tells the waiting caller when the last part is done. The manager's lock
 * guards the thread and record tables, each thread's own mutex its queue and idle flag.
 */
#include "system/zutils/thread_manager.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "system/zutils/dialect.h"
#include "system/zutils/error_text.h"

namespace ZUtils {

namespace {

thread_local int poolIndex = -1;

void nameThread(const char* name) {
  if (!name || !*name) return;
  // Linux accepts 15 characters plus the terminator and refuses a longer name outright, so
  // "InstallerRunProgramThread" is cut to "InstallerRunPro".
  char shortName[16];
  std::strncpy(shortName, name, sizeof shortName - 1);
  shortName[sizeof shortName - 1] = 0;
  pthread_setname_np(pthread_self(), shortName);
}

}  // namespace

int getDefaultThreadCount() {
  static const int count = [] {
    if (const char* env = std::getenv("ZETH_NUM_THREADS")) {
      int n = std::atoi(env);
      if (n > 0) return n;
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int>(hw) : 1;
  }();
  return count;
}

WinThreadManager* createThreadManager() { return createThreadManager(systemPoolTopology()); }

WinThreadManager* createThreadManager(const PoolTopology& topology) {
  debugOutputPrintf("[WinThreadManager] Constructor.\n");
  return new WinThreadManager(topology);  // null when memory is short
}

// The second build cannot be told to leave processor groups alone.
WinThreadManager::WinThreadManager(const PoolTopology& topology)
    : topology_(topology), queries_(poolQueriesFromEnvironment(topology, isSecondDialect(libraryDialect()))) {}

void deleteThreadManager(WinThreadManager* manager) {
  if (!manager) return;
  debugOutputPrintf("[WinThreadManager] Destructor.\n");
  // Joining comes before the delete: a thread still finishing a job part uses a record that the
  // destructor frees.
  manager->terminateAll(0);
  delete manager;
}

WinThreadManager::~WinThreadManager() {
  for (JobRecord* r : jobRecords_) {
    delete r->event;
    delete r;
  }
  jobRecords_.freeItems();
}

int WinThreadManager::threadCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return threads_.count();
}

int WinThreadManager::openEvents() {
  std::lock_guard<std::mutex> guard(lock_);
  int n = 0;
  for (JobRecord* r : jobRecords_) n += r->event ? 1 : 0;
  return n;
}

int WinThreadManager::currentThreadIndex() {
  return poolIndex;
}

// The caller holds lock_. Clearing idle at once keeps the next request from picking the same
// thread before its message is posted. Busy threads are passed over, so a job started from a pool
// thread gets other threads and does not wait on itself.
WinThreadManager::PoolThread* WinThreadManager::idleThread() {
  for (PoolThread* t : threads_) {
    std::lock_guard<std::mutex> guard(t->mutex);
    if (t->idle && t->queue.empty()) {
      t->idle = false;
      return t;
    }
  }
  auto* t = new PoolThread();
  t->index = threads_.count();
  t->idle = false;
  threads_.append(t);
  t->thread = std::thread([this, t] { threadProc(t); });
  return t;
}

void WinThreadManager::post(PoolThread* t, const Message& m) {
  {
    std::lock_guard<std::mutex> guard(t->mutex);
    t->queue.push_back(m);
  }
  t->wake.notify_one();
}

void WinThreadManager::threadProc(PoolThread* t) {
  poolIndex = t->index;
  for (;;) {
    Message m;
    {
      std::unique_lock<std::mutex> guard(t->mutex);
      t->wake.wait(guard, [t] { return !t->queue.empty(); });
      m = t->queue.front();
      t->queue.pop_front();
    }
    // The end message is queued behind earlier messages, so work already posted still runs before
    // the thread leaves.
    if (m.command == 4097) {
      debugOutputPrintf("[WinThreadManager] Terminating thread %i\n", t->index);
      debugOutputPrintf("[WinThreadManager] Thread is terminating\n");
      return;
    }
    if (m.command == 4098 && m.procedure) {
      nameThread(m.procedure->getName());
      m.procedure->run(m.data);
    } else if (m.command == 4096 && m.job) {
      nameThread(m.job->getName());
      m.job->run(&m.job->stop, m.jobIndex, m.jobThreads);
      // fetch_sub returns the count before the subtraction, so 1 marks the last part. The job must
      // not be touched from here on, as the waiting caller may already have returned; the record
      // lives as long as the manager. Notifying under the mutex keeps the signal from falling
      // between the caller's check and its wait.
      if (m.record->active.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> guard(m.record->mutex);
        m.record->event->notify_all();
      }
    }
    std::lock_guard<std::mutex> guard(t->mutex);
    t->idle = true;
  }
}

int WinThreadManager::startThread(ThreadProcedure* procedure, void* data, int) {
  std::lock_guard<std::mutex> guard(lock_);
  PoolThread* t = idleThread();
  // A procedure runs wherever the process may, whatever an earlier job bound.
  if (t->bound && topology_.restoreProcessAffinity(t->thread.native_handle())) t->bound = false;
  post(t, Message{4098, procedure, data, nullptr, nullptr, 0, 0});
  return 0;
}

// Moves to the next node once slot reaches the current node's running value. With running values 4
// and 8 and a total of 8, slots 0 to 3 go to node 0 and 4 to 7 to node 1, and the ninth thread
// starts again at node 0. A failed binding still uses up its slot.
void WinThreadManager::bindForJob(PoolThread* t, int& slot, int& node) {
  if (layout_.nodesWithProcessors < 2) return;
  const int last = layout_.nodes.count() - 1;
  while (node < last && slot >= layout_.nodes[node].running) ++node;
  const PoolLayout::Node& n = layout_.nodes[node];
  const pthread_t handle = t->thread.native_handle();
  const bool done = layout_.throughGroups ? topology_.setThreadGroupAffinity(handle, n.group, n.mask)
                                          : topology_.setThreadAffinityMask(handle, n.mask);
  if (done) t->bound = true;
  if (++slot >= layout_.total) slot = 0, node = 0;
}

WinThreadManager::JobRecord* WinThreadManager::acquireJobRecord(int threadCount) {
  std::lock_guard<std::mutex> guard(lock_);
  JobRecord* record = nullptr;
  for (JobRecord* r : jobRecords_) {
    int32_t expected = 0;
    if (r->inUse.compare_exchange_strong(expected, 1)) {
      record = r;
      break;
    }
  }
  if (!record) {
    record = new JobRecord();
    if (!record)
      throw ExceptionMsg(isSecondDialect(libraryDialect()) ? "[_SequenceBlock] Could not allocate memory"
                                                           : "[SequenceDetail::Block] Could not allocate memory");
    record->inUse = 1;
    jobRecords_.append(record);
  }
  // The full count is set before a part is posted, so a part that ends early cannot bring it to
  // zero while others have yet to start.
  if (record->active < 1) {
    if (!record->event) record->event = new std::condition_variable();
    record->active = threadCount;
  }
  return record;
}

int WinThreadManager::runMultiThreaded(int threadCount, MultiThreaded* job, ProgressCallback* progress, int) {
  if (!job) return 0;
  if (threadCount <= 0) threadCount = getDefaultThreadCount();
  if (progress) progress->message(0, 30000, "Setting up %i thread(s)\n", threadCount);
  JobRecord* record = acquireJobRecord(threadCount);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!layoutRead_) {
      layout_ = readPoolLayout(topology_, queries_);
      layoutRead_ = true;
    }
    int slot = 0, node = 0;
    for (int i = 0; i < threadCount; ++i) {
      PoolThread* t = idleThread();
      bindForJob(t, slot, node);
      post(t, Message{4096, nullptr, nullptr, job, record, i, threadCount});
    }
  }
  {
    std::unique_lock<std::mutex> guard(record->mutex);
    while (record->active.load() > 0) record->event->wait_for(guard, std::chrono::milliseconds(200));
  }
  // The record is released only once the counter is zero, so a later job cannot reset it while
  // parts of this one still run.
  record->inUse = 0;
  if (progress) progress->message(0, 30000, "Threads completed\n");
  return job->stop;
}

void WinThreadManager::terminateAll(int) {
  ZE::Table<PoolThread*> ending(-1);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The table is emptied under lock_ but the joins happen without it, so work that is still
    // finishing can call the manager. Later requests get new threads, numbered from 0 again.
    ending.swap(threads_);
  }
  debugOutputPrintf("[WinThreadManager] Terminating %i threads\n", ending.count());
  for (PoolThread* t : ending) post(t, Message{4097, nullptr, nullptr, nullptr, nullptr, 0, 0});
  // Host threads cannot be killed: each is joined once it has finished its work.
  for (PoolThread* t : ending) {
    if (t->thread.joinable()) t->thread.join();
    delete t;
  }
}

}  // namespace ZUtils

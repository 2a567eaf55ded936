/*
 * Runs jobs split into numbered parts, and single procedures, on worker threads that are kept and
 * reused. A caller claims an idle worker or creates one, fills in its record, and posts a message
 * that the worker's loop picks up; a job's caller then waits on a completion counter that each
 * part counts down. Workers also gather memory-tracking tag names, which are merged into the pool
 * and passed to the tracker. Where locks nest, the order is pool lock, record lock, tracked lock.
 * Each record is reference counted, held by the pool's list and by its thread, so either may let
 * go first.
 */
#include "foundation/win_thread_manager.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "foundation/allocation.h"
#include "foundation/critical_section.h"
#include "foundation/debug_output.h"
#include "foundation/multi_threaded_for.h"
#include "win/event.h"
#include "win/wait.h"

namespace ZUtils {
namespace {

// A worker begins as kStarting, becomes kReserved once its thread runs, and goes through kBusy
// back to kIdle around its work. Only a kIdle record can be claimed, by the compare-exchange in
// acquireThread.
enum ThreadState : int { kIdle = 0, kBusy = 1, kEnded = 2, kReserved = 3, kStarting = 4 };
enum Message : int32_t { kRunJobPart = 4096, kEndThread = 4097, kRunProcedure = 4098 };

constexpr int kMessageBlockSize = 100;
// Steps added to the starting nice value. With a start of 5 the three priorities give 5, 6 and 19,
// the last one capped.
constexpr int kNiceOfPriority[3] = {0, 1, 19};

// Keeps the pool's own bookkeeping out of the tracked allocations.
class DefaultAllocationScope {
 public:
  // The destructor hands back the value read here, so the setting is restored on early returns and
  // exceptions too, and scopes can be nested.
  DefaultAllocationScope() : saved_(vallocGetDefaultAllocationsEnable()) {}
  ~DefaultAllocationScope() { vallocSetDefaultAllocations(saved_); }

 private:
  int saved_;
};

// The source is cleared only after the loop, so an exception during an insert leaves it complete.
void moveEntries(TagNameMap& from, TagNameMap& to) {
  for (auto it = from.begin(); !it.atEnd(); ++it) to.insert(it.key()).value() = it.value();
  from.clear();
}

void copyEntries(const TagNameMap& from, TagNameMap& to) {
  for (auto it = from.begin(); !it.atEnd(); ++it) to.insert(it.key()).value() = it.value();
}

void nameCurrentThread(const char* name) {
  if (!name) return;
  char shortName[16];  // the kernel keeps 15 characters
  std::strncpy(shortName, name, sizeof shortName - 1);
  // strncpy writes no terminator when the name fills the space, so it is set by hand.
  shortName[sizeof shortName - 1] = 0;
  pthread_setname_np(pthread_self(), shortName);
}

// The nice value the program was started with: the priorities are steps above it, so
// that a program started under `nice` stays below its caller.
int startingNice() {
  static const int nice = [] {
    // getpriority can return -1 as a real nice value, so only errno, cleared beforehand, tells a
    // failure from a result.
    errno = 0;
    int value = getpriority(PRIO_PROCESS, 0);
    return errno ? 0 : value;
  }();
  return nice;
}

void applyPriority(int index) {
  if (index < 0 || index > 2) return;
  // Best effort: raising priority again needs a privilege the process may lack.
  setpriority(PRIO_PROCESS, id_t(gettid()), std::min(19, startingNice() + kNiceOfPriority[index]));
}

}  // namespace

// The stop value a failing part leaves, so that the others end early.
constexpr int32_t kStoppedByFailure = -1;

// Counts the unfinished parts of one runMultiThreaded call and signals its event at zero. Counters
// are pooled: inUse is guarded by the pool lock, the failure by the counter's own lock.
struct WinThreadManager::CompletionCounter {
  std::atomic<int32_t> remaining{0};
  win::HANDLE event = nullptr;
  win::CRITICAL_SECTION lock;
  int32_t inUse = 0;
  std::exception_ptr failure;  // the first exception a part of the current call threw

  CompletionCounter() { CriticalSection::init(&lock); }
  ~CompletionCounter() {
    closeHandleAndClear(&event);
    CriticalSection::destroy(&lock);
  }
  void countDown(std::exception_ptr partFailure = nullptr) {
    // The lock is held across SetEvent as well. The caller takes the same lock before it returns
    // the counter, so the counter cannot be reused while a worker is still inside this method.
    CriticalSectionLock guard(&lock);
    if (partFailure && !failure) failure = std::move(partFailure);
    // fetch_sub returns the value before the subtraction, so the last part sees 1 - 1 = 0 and
    // signals.
    if (remaining.fetch_sub(1) - 1 == 0) win::SetEvent(event);
  }
  std::exception_ptr takeFailure() {
    CriticalSectionLock guard(&lock);
    // The exchange leaves null behind, so the next call that gets this counter does not see an old
    // failure.
    return std::exchange(failure, nullptr);
  }
};

// Set at the start of each worker's body; on threads that are not workers it stays null.
thread_local ThreadData* t_currentRecord = nullptr;

// One worker's record: its assignment, its state and its message queue. The assignment fields have
// no lock of their own. The claiming caller writes them before post, and the queue lock passes
// them on to the worker.
struct ThreadData {
  struct MessageNode {
    int32_t code;
    MessageNode* next;
  };
  struct MessageBlock {
    MessageBlock* next;
    MessageNode nodes[kMessageBlockSize];
    int used;
  };

  // Guards the tag names, the thread's memory data and the owner pointer, which are used by both
  // the worker and the pool.
  win::CRITICAL_SECTION recordLock;
  TagNameMap tagNames{10, 0.8f, 0.25f};
  VallocTag tag{};

  MultiThreaded* job = nullptr;
  std::atomic<int32_t>* stop = nullptr;
  std::atomic<int32_t>* done = nullptr;
  int32_t threadIndex = 0;
  int32_t threadCount = 0;
  std::atomic<int> state{kStarting};
  pthread_t thread{};
  bool threadCreated = false;
  WinThreadManager::CompletionCounter* completion = nullptr;
  WinThreadManager* owner;
  const WinThreadManager* pool;  // identity only, never followed
  ThreadProcedure* procedure = nullptr;
  void* data = nullptr;
  int priority = 0;
  uint64_t lastCall = 0;    // the runMultiThreaded call it last took a part of (pool lock)
  int appliedPriority = 0;  // threads start at normal priority

  MessageNode* head = nullptr;
  MessageNode* tail = nullptr;
  MessageNode* freeNodes = nullptr;
  int messageCount = 0;
  MessageBlock* blocks = nullptr;
  win::CRITICAL_SECTION blockLock;
  win::CRITICAL_SECTION queueLock;
  win::HANDLE wakeEvent;
  // The first reference belongs to the pool's list; acquireThread adds the thread's own.
  std::atomic<int> refs{1};

  explicit ThreadData(WinThreadManager* pool) : owner(pool), pool(pool) {
    CriticalSection::init(&recordLock);
    CriticalSection::initPlain(&blockLock);
    CriticalSection::init(&queueLock);
    wakeEvent = win::CreateEventW(nullptr, 0, 0, nullptr);
  }

  ~ThreadData() {
    while (blocks) {
      MessageBlock* block = blocks;
      blocks = block->next;
      vfree(block);
    }
    closeHandleAndClear(&wakeEvent);
    CriticalSection::destroy(&queueLock);
    CriticalSection::destroy(&blockLock);
    CriticalSection::destroy(&recordLock);
    // Nothing here joins the threads, so detaching is what lets the system reclaim one. The
    // destructor may run on that very thread, when it drops the last reference.
    if (threadCreated) pthread_detach(thread);
  }

  static ThreadData* create(WinThreadManager* pool) {
    // The record is built in place in aligned memory, so release must call the destructor by hand
    // and free the block with the matching function.
    void* block = alignedAlloc128(sizeof(ThreadData));
    if (!block) return nullptr;
    auto* record = new (block) ThreadData(pool);
    if (!record->wakeEvent) {
      record->release();
      return nullptr;
    }
    return record;
  }

  void addRef() { refs.fetch_add(1); }
  void release() {
    if (refs.fetch_sub(1) == 1) {
      DefaultAllocationScope scope;
      this->~ThreadData();
      alignedFree128(this);
    }
  }

  // Nodes are handed out in order from blocks of 100, so a node number 101 needs a second block.
  // Blocks are freed only with the record; used nodes come back through freeNodes, so memory
  // follows the longest queue and not the number of messages.
  MessageNode* newNode() {
    CriticalSectionLock guard(&blockLock);
    if (!blocks || blocks->used == kMessageBlockSize) {
      auto* block = static_cast<MessageBlock*>(vmalloc(sizeof(MessageBlock)));
      if (!block) return nullptr;
      block->next = blocks;
      block->used = 0;
      blocks = block;
    }
    return &blocks->nodes[blocks->used++];
  }

  // Returns false only when there is no memory for a node. Nothing is queued then, and the caller
  // must release the record and account for the part itself.
  bool post(int32_t code) {
    {
      CriticalSectionLock guard(&queueLock);
      MessageNode* node = freeNodes;
      if (node) {
        freeNodes = node->next;
      } else {
        node = newNode();
        if (!node) return false;
      }
      node->code = code;
      node->next = nullptr;
      if (tail) {
        tail->next = node;
      } else {
        head = node;
      }
      tail = node;
      ++messageCount;
    }
    // Signalled after the lock is released, so the worker may already have taken the message. That
    // leaves one extra wake-up, after which waitMessage finds the queue empty and waits again.
    win::SetEvent(wakeEvent);
    return true;
  }

  int32_t waitMessage() {
    for (;;) {
      int32_t code = 0;
      bool got = false;
      {
        CriticalSectionLock guard(&queueLock);
        if (MessageNode* node = head) {
          head = node->next;
          if (!head) tail = nullptr;
          code = node->code;
          node->next = freeNodes;
          freeNodes = node;
          --messageCount;
          got = true;
        }
        // Resetting under the queue lock, and only when the queue is empty, loses no message: one
        // queued earlier keeps the event set, and one queued later signals after the reset.
        if (!head) win::ResetEvent(wakeEvent);
      }
      if (got) return code;
      win::WaitForSingleObject(wakeEvent, win::INFINITE);
    }
  }

  // The priority is set on the thread itself, and only when it changes.
  void applyPriorityOnce() {
    // Skipping an unchanged priority saves a system call for each part.
    if (priority == appliedPriority) return;
    applyPriority(priority);
    appliedPriority = priority;
  }

  void installMemoryData() {
    CriticalSectionLock guard(&recordLock);
    vallocSetMemoryDataForCurrentThread(this, &tag);
  }
  void clearMemoryData() {
    CriticalSectionLock guard(&recordLock);
    vallocSetMemoryDataForCurrentThread(nullptr, nullptr);
  }

  // Runs one part and counts it down even when the part is skipped or throws, since the caller
  // waits for every part.
  void runJobPart() {
    state.exchange(kBusy);
    std::exception_ptr failure;
    // Once the job has been stopped, parts that have not begun are skipped.
    if (stop->load() == 0) {
      nameCurrentThread(job->getName());
      enableFlushToZeroForCurrentThread();
      applyPriorityOnce();
      installMemoryData();
      // Without a per-part counter the job still gets a valid place to count into, and that count
      // is dropped.
      std::atomic<int32_t> localDone{0};
      try {
        job->run(stop, done ? done : &localDone, threadIndex, threadCount);
      } catch (abi::__forced_unwind&) {
        throw;  // a cancellation by terminateAll goes on unwinding the thread
      } catch (...) {
        // Without a pool the caller would get the exception: it still does, from
        // runMultiThreaded once every part has returned.
        failure = std::current_exception();
        int32_t running = 0;
        // The stop value is set only if it is still 0, so an abort value stored earlier is kept.
        stop->compare_exchange_strong(running, kStoppedByFailure);
      }
      clearMemoryData();
    }
    // The counter is read before this record is offered again, then counted down
    // last, so that a waiter woken by it finds this thread idle already.
    WinThreadManager::CompletionCounter* counter = completion;
    done = nullptr;
    state.exchange(kIdle);
    // A thread the pool gave up on at termination leaves the pool's counters alone.
    CriticalSectionLock guard(&recordLock);
    if (owner) counter->countDown(std::move(failure));
  }

  void runProcedure() {
    state.exchange(kBusy);
    nameCurrentThread(procedure->getName());
    enableFlushToZeroForCurrentThread();
    applyPriorityOnce();
    installMemoryData();
    procedure->run(data);
    clearMemoryData();
    state.exchange(kIdle);
  }

  // The end of the thread: its memory data goes, its tag names go to the pool
  // (while the pool still owns it), then it is marked ended.
  void finish() {
    debugOutputPrintf("[WinThreadManager] Terminating thread %i\n", threadIndex);
    {
      CriticalSectionLock guard(&recordLock);
      // The memory data points into this record, so it is taken away before the record can be
      // freed.
      vallocSetMemoryDataForCurrentThread(nullptr, nullptr);
      // job is null after a startThread assignment, so in that case the names are not moved here.
      if (job && owner) {
        DefaultAllocationScope scope;
        CriticalSectionLock tracked(&owner->trackedLock_);
        moveEntries(tagNames, owner->collectedNames_);
      }
      vallocTerminateForCurrentThread();
    }
    state.exchange(kEnded);
  }

  static void* body(void* argument) {
    auto* record = static_cast<ThreadData*>(argument);
    t_currentRecord = record;
    record->state.exchange(kReserved);
    {
      CriticalSectionLock guard(&record->recordLock);
      vallocInitializeForCurrentThread();
    }
    try {
      // Messages are handled in the order they were posted, so an end message takes effect only
      // after the work queued before it.
      for (bool running = true; running;) {
        switch (record->waitMessage()) {
          case kRunJobPart:
            record->runJobPart();
            break;
          case kRunProcedure:
            record->runProcedure();
            break;
          case kEndThread:
            running = false;
            break;
          default:
            break;
        }
      }
    } catch (...) {
      // Killed by terminateAll (the cancellation unwinds through here): give up
      // this thread's hold on the record and go on unwinding.
      vallocSetMemoryDataForCurrentThread(nullptr, nullptr);
      vallocTerminateForCurrentThread();
      record->release();
      throw;
    }
    record->finish();
    // Drops the thread's own reference. The record may be gone after this, so nothing below may
    // touch it.
    record->release();
    debugOutputPrintf("[WinThreadManager] Thread is terminating\n");
    return nullptr;
  }
};

// ---- tracked-object part ----

MemoryTrackedDefaultImpl::MemoryTrackedDefaultImpl(MemoryTracker* tracker, WinThreadManager* pool)
    : pool_(pool), tracker_(tracker) {
  CriticalSection::init(&trackedLock_);
  vallocGetTag(&tag_);
  if (tracker_) tracker_->registerTracked(this);
}

MemoryTrackedDefaultImpl::~MemoryTrackedDefaultImpl() {
  {
    DefaultAllocationScope scope;
    currentNames_.clear();
    collectedNames_.clear();
  }
  CriticalSection::destroy(&trackedLock_);
}

void MemoryTrackedDefaultImpl::mergeCurrentIntoCollectedLocked() {
  DefaultAllocationScope scope;
  moveEntries(currentNames_, collectedNames_);
}

// Under the pool lock: every live record's names move into the collected map.
void MemoryTrackedDefaultImpl::mergeRecordMapsLocked() {
  for (int i = 0; i < pool_->threads_.count(); ++i) {
    ThreadData* record = pool_->threads_[i];
    if (!record || record->state.load() == kEnded) continue;
    // The reference keeps the record alive during the merge. It is declared before the guards and
    // so released after them, which means the record lock is left before the record could be
    // destroyed.
    record->addRef();
    struct Reference {
      ThreadData* record;
      ~Reference() { record->release(); }
    } held{record};
    CriticalSectionLock recordGuard(&record->recordLock);
    CriticalSectionLock tracked(&trackedLock_);
    DefaultAllocationScope scope;
    moveEntries(record->tagNames, collectedNames_);
  }
}

// Returns 1 when tracking starts on the calling thread, and 0 when it is already active or the
// thread already has memory data, as a worker has during its work. The names of the previous
// session go to the tracker first, then the maps are emptied.
int MemoryTrackedDefaultImpl::startTracking() {
  if (active_.load() || vallocGetMemoryDataForCurrentThread()) return 0;
  if (tracker_) {
    {
      CriticalSectionLock tracked(&trackedLock_);
      mergeCurrentIntoCollectedLocked();
    }
    DefaultAllocationScope scope;
    // The tracker is given a copy, so no lock is held while it works on the names.
    TagNameMap snapshot(10, 0.8f, 0.25f);
    {
      CriticalSectionLock poolGuard(&pool_->poolLock_);
      CriticalSectionLock tracked(&trackedLock_);
      copyEntries(collectedNames_, snapshot);
    }
    tracker_->acceptTagNames(snapshot);
  }
  {
    CriticalSectionLock tracked(&trackedLock_);
    DefaultAllocationScope scope;
    currentNames_.clear();
    collectedNames_.clear();
    tag_ = VallocTag{};
  }
  vallocGetTag(&tag_);
  vallocInitializeForCurrentThread();
  // The address of trackedLock_ serves as the key by which isTrackingCurrentThread recognises the
  // thread that started tracking.
  vallocSetMemoryDataForCurrentThread(&trackedLock_, &tag_);
  active_.store(1);
  return 1;
}

int MemoryTrackedDefaultImpl::stopTracking() {
  // Only the thread that started tracking can stop it; others get 0 and change nothing.
  if (!isTrackingCurrentThread()) return 0;
  CriticalSectionLock tracked(&trackedLock_);
  vallocSetMemoryDataForCurrentThread(nullptr, nullptr);
  vallocTerminateForCurrentThread();
  active_.store(0);
  return 1;
}

bool MemoryTrackedDefaultImpl::isTrackingCurrentThread() {
  return active_.load() && vallocGetMemoryDataForCurrentThread() == &trackedLock_;
}

void MemoryTrackedDefaultImpl::collectTagNames(TagNameMap& map) {
  {
    // This lock is released before the pool lock is taken. The merge below takes it again while
    // holding the pool lock, and keeping it here would reverse that order and could deadlock.
    CriticalSectionLock tracked(&trackedLock_);
    mergeCurrentIntoCollectedLocked();
  }
  {
    CriticalSectionLock poolGuard(&pool_->poolLock_);
    mergeRecordMapsLocked();
  }
  CriticalSectionLock tracked(&trackedLock_);
  DefaultAllocationScope scope;
  // The names are copied and not moved, so a later call reports them again.
  copyEntries(collectedNames_, map);
}

// ---- pool ----

WinThreadManager::WinThreadManager(MemoryTracker* tracker, const ProcessorTopology& topology)
    : MemoryTrackedDefaultImpl(tracker, this), topology_(topology) {
  CriticalSection::initPlain(&poolLock_);
  startingNice();  // read on the creating thread, before any worker changes its own
  debugOutputPrintf("[WinThreadManager] Constructor.\n");
  if (!environmentSwitchOff("ZETH_USE_THREAD_AFFINITY")) {
    numaQueries_ = topology_.offersNumaQueries();
    if (!environmentSwitchScansOff("ZETH_USE_CPU_GROUPS")) groupQueries_ = topology_.offersGroupQueries();
  }
}

WinThreadManager::~WinThreadManager() {
  debugOutputPrintf("[WinThreadManager] Destructor.\n");
  stopTracking();
  // Must run before poolLock_ is destroyed, because it enters that lock.
  terminateAll(0);
  CriticalSection::destroy(&poolLock_);
  for (int i = 0; i < completions_.count(); ++i) delete completions_[i];
  completions_.clear();
  threads_.clear();
  nodes_.clear();
  stopTracking();
  if (tracker_) tracker_->unregisterTracked(this);
}

int WinThreadManager::threadCount() {
  CriticalSectionLock guard(&poolLock_);
  // Counts listed records, including those whose thread could not be created.
  return threads_.count();
}

void WinThreadManager::determineNodeLayout() {
  try {
    readNodeLayout();
  } catch (const ExceptionMsg&) {
    // A query or table that fails for want of memory: no binding, as for a failed query.
    nodes_.setCount(0);
    nodesWithProcessors_ = 0;
    totalProcessors_ = 0;
    nodeCount_ = 0;
  }
}

// Builds the table that bindToNode walks, from group records if there are any, otherwise from one
// mask per node. Each entry holds the processor count up to and including its node: masks 0x0F and
// 0xF0 give running counts 4 and 8.
void WinThreadManager::readNodeLayout() {
  nodes_.setCount(0);
  nodesWithProcessors_ = 0;
  totalProcessors_ = 0;
  nodeCount_ = 0;
  if (groupQueries_) {
    ZE::Table<NodeGroupMask> records;
    if (topology_.numaNodeRecords(&records)) {
      uint32_t running = 0;
      for (const NodeGroupMask& record : records) {
        if (record.mask) ++nodesWithProcessors_;
        running += uint32_t(std::popcount(record.mask));
        nodes_.append({record.group, record.mask, running});
      }
      nodeCount_ = nodes_.count();
      totalProcessors_ = int(running);
    }
  }
  unsigned highest = 0;
  uint64_t processMask = 0;
  // A highest node number of 0 means a single node, where binding would gain nothing.
  if (nodeCount_ == 0 && numaQueries_ && topology_.numaHighestNodeNumber(&highest) && highest > 0 &&
      topology_.processAffinityMask(&processMask)) {
    totalProcessors_ = std::popcount(processMask);
    uint32_t running = 0;
    for (unsigned node = 0; node <= highest; ++node) {
      uint64_t mask = 0;
      if (!topology_.numaNodeProcessorMask(node, &mask)) {
        // One failed query discards the whole table, since the running counts would no longer
        // cover all nodes.
        nodes_.setCount(0);
        nodesWithProcessors_ = 0;
        break;
      }
      // Processors the process may not use are left out. A node left with none repeats the
      // previous running count, so bindToNode steps over it.
      mask &= processMask;
      if (mask) ++nodesWithProcessors_;
      running += uint32_t(std::popcount(mask));
      nodes_.append({0, mask, running});
    }
    nodeCount_ = nodes_.count();
  }
}

// Claims an idle worker or creates one; null means no thread could be had. A call of 0, as
// startThread passes, switches off the rule of distinct threads.
ThreadData* WinThreadManager::acquireThread(ProgressCallback* progress, uint64_t call) {
  ThreadData* record = nullptr;
  {
    CriticalSectionLock guard(&poolLock_);
    for (int i = 0; i < threads_.count(); ++i) {
      ThreadData* candidate = threads_[i];
      // A thread that already finished a part of this call is not handed another:
      // the parts of a job run on distinct threads.
      if (!candidate || (call != 0 && candidate->lastCall == call)) continue;
      // A failed compare-exchange overwrites this variable with the actual state, so it must be
      // set afresh for each candidate.
      int idle = kIdle;
      if (candidate->state.compare_exchange_strong(idle, kReserved)) {
        candidate->lastCall = call;
        return candidate;
      }
    }
    DefaultAllocationScope scope;
    // The list grows first, so that a record once made is always listed.
    try {
      threads_.reserve(threads_.count() + 1);
    } catch (const ExceptionMsg&) {
      return nullptr;
    }
    record = ThreadData::create(this);
    if (!record) return nullptr;
    record->addRef();  // the thread's own reference, taken before it can run
    record->lastCall = call;
    threads_.append(record);
  }

  // The thread is created outside the pool lock. The record is already listed, but its state is
  // kStarting, so no other caller can claim it.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  const int stack = stackSize_.load();
  // pthread_attr_setstacksize refuses sizes below the minimum, so smaller requests are raised to
  // it. Zero or a negative size keeps the system default.
  if (stack > 0) pthread_attr_setstacksize(&attributes, std::max<size_t>(size_t(stack), PTHREAD_STACK_MIN));
  const bool created = pthread_create(&record->thread, &attributes, &ThreadData::body, record) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) {
    // No thread: the record stays listed as ended so that nothing waits for it.
    record->state.exchange(kEnded);
    // Gives back the reference meant for the thread; the list keeps its own.
    record->release();
    return nullptr;
  }
  record->threadCreated = true;
  if (progress && progress->needsEventProcessing()) {
    // Events are processed while the new thread starts up, so the caller's interface does not
    // freeze.
    while (record->state.load() == kStarting) {
      progress->processEvents();
      win::Sleep(1);
    }
  }
  return record;
}

WinThreadManager::CompletionCounter* WinThreadManager::acquireCompletionCounter(int n) {
  CriticalSectionLock guard(&poolLock_);
  CompletionCounter* counter = nullptr;
  for (int i = 0; i < completions_.count() && !counter; ++i) {
    if (completions_[i]->inUse == 0) counter = completions_[i];
  }
  if (!counter) {
    DefaultAllocationScope scope;
    // Space is reserved before the counter is made, so the append below cannot fail and leak it.
    completions_.reserve(completions_.count() + 1);
    counter = new (std::nothrow) CompletionCounter;
    if (!counter) throw ExceptionMsg("[WinThreadManager] Could not allocate a completion counter");
    completions_.append(counter);
  }
  if (counter->remaining.load() < 1) {
    // This is a manual-reset event: it stays signalled after the last part, so it has to be reset
    // before each reuse.
    if (!counter->event) counter->event = win::CreateEventW(nullptr, 1, 0, nullptr);
    if (!counter->event) throw ExceptionMsg("[WinThreadManager] Could not create a completion event");
    counter->remaining.store(n);
    win::ResetEvent(counter->event);
  }
  counter->inUse = 1;
  return counter;
}

void WinThreadManager::prepareRecord(ThreadData* record) {
  // The worker takes on the tag of the calling thread and the priority set at this moment; a later
  // setPriority does not reach work already handed out.
  vallocGetTag(&record->tag);
  record->priority = priorityIndex_.load();
}

// Spreads the parts over the nodes by processor count. With running counts 4 and 8, slots 0 to 3
// go to the first node and 4 to 7 to the second.
void WinThreadManager::bindToNode(ThreadData* record, int* slot, int* node) {
  while (*node < nodes_.count() - 1 && uint32_t(*slot) >= nodes_[*node].runningCount) ++*node;
  const NumaNodeEntry& entry = nodes_[*node];
  if (groupQueries_) {
    topology_.setThreadGroupAffinity(record->thread, entry.group, entry.mask);
  } else {
    topology_.setThreadAffinityMask(record->thread, entry.mask);
  }
  ++*slot;
  // Past the last processor the walk starts over: with 8 processors, part 8 lands on the first
  // node again.
  if (*slot >= totalProcessors_) {
    *slot = 0;
    *node = 0;
  }
}

// Runs parts 0 to n - 1 and returns only when all are accounted for. The result is the job's stop
// value, 0 if nothing stopped it, and a part's exception is thrown again here. n = 0 means the
// default thread count; a negative n or a null job returns 0 without running anything.
int WinThreadManager::runMultiThreaded(int n, MultiThreaded* job, ProgressCallback* progress,
                                       int reportProgress) {
  if (n == 0) n = getDefaultThreadCount();
  if (n < 0 || !job) {
    debugOutputPrintf("[WinThreadManager] Invalid thread count %i\n", n);
    return 0;
  }
  job->doneCount.store(0);
  job->stopValue.store(0);
  if (progress) {
    progress->message(kLevelProgress, "Setting up %i thread(s)\n", n);
    progress->beginMultiThreaded();
  }
  {
    CriticalSectionLock guard(&poolLock_);
    // A negative count means the layout has not been read yet. Reading it under the pool lock
    // keeps two first callers from filling the table at once.
    if (nodeCount_ < 0) determineNodeLayout();
  }

  // Per-part done counters for progress reports; without memory for them the
  // report counts only the job's own total.
  std::unique_ptr<std::atomic<int32_t>[]> counters;
  if (reportProgress && progress) {
    DefaultAllocationScope scope;
    counters.reset(new (std::nothrow) std::atomic<int32_t>[size_t(n)]);
    for (int i = 0; counters && i < n; ++i) counters[i].store(0);
  }

  CompletionCounter* completion = nullptr;
  try {
    completion = acquireCompletionCounter(n);
  } catch (const ExceptionMsg&) {
    // beginMultiThreaded has already been called, so its end must be reported before the exception
    // leaves.
    endProgress(progress);
    throw;
  }

  const uint64_t call = nextCall_.fetch_add(1) + 1;
  int slot = 0, node = 0, started = 0;
  for (int i = 0; i < n; ++i) {
    ThreadData* record = acquireThread(progress, call);
    if (!record) {
      // No thread for this part: count it as finished so the wait still ends.
      completion->countDown();
      continue;
    }
    record->job = job;
    record->stop = &job->stopValue;
    record->done = counters ? &counters[i] : nullptr;
    record->completion = completion;
    record->threadCount = n;
    record->threadIndex = i;
    record->procedure = nullptr;
    prepareRecord(record);
    // Binding is worthwhile only if at least two nodes have usable processors.
    if (nodesWithProcessors_ > 1) bindToNode(record, &slot, &node);
    if (!record->post(kRunJobPart)) {
      // The worker was claimed but got no message, so it is offered again, and the part is counted
      // as finished or the wait below would never end.
      record->state.exchange(kIdle);
      completion->countDown();
      continue;
    }
    ++started;
  }

  for (;;) {
    const bool pumping = progress && progress->needsEventProcessing();
    if (pumping) {
      int32_t remaining;
      {
        // A zero read under this lock means the last countDown has left the counter, so it may be
        // given back.
        CriticalSectionLock guard(&completion->lock);
        remaining = completion->remaining.load();
      }
      if (remaining <= 0) break;
    }
    // The timeout lets the loop report progress and look for an abort about five times a second.
    if (win::WaitForSingleObject(completion->event, 200) == win::WAIT_OBJECT_0) break;
    if (!progress) continue;
    if (progress->needsEventProcessing()) progress->processEvents();
    if (reportProgress) {
      // With 2 in the job's own total and parts at 3 and 4, the report is 9.
      int32_t sum = job->doneCount.load();
      for (int i = 0; counters && i < n; ++i) sum += counters[i].load();
      progress->setProgress(sum);
    }
    if (const int abort = progress->abortRequested()) job->stopValue.store(abort);
  }

  std::exception_ptr failure = completion->takeFailure();
  {
    CriticalSectionLock guard(&poolLock_);
    // Done only after the failure has been taken, or another call could receive this counter
    // together with the old exception.
    completion->inUse = 0;
  }
  counters.reset();
  endProgress(progress);
  // Thrown only now, when the counter is returned and the progress display has been closed.
  if (failure) std::rethrow_exception(failure);
  // Nothing ran: reporting the job as done would be a lie.
  if (started == 0 && n > 0) throw ExceptionMsg("[WinThreadManager] Could not start any of %i threads", n);
  return job->stopValue.load();
}

void WinThreadManager::endProgress(ProgressCallback* progress) {
  if (!progress) return;
  progress->endMultiThreaded();
  progress->message(kLevelProgress, "Threads completed\n");
  if (progress->needsEventProcessing()) progress->processEvents();
}

void WinThreadManager::setPriority(int index) {
  if (index < 0 || index > 2) {
    debugOutputPrintf("[WinThreadManager] Invalid priority index %i\n", index);
    return;
  }
  priorityIndex_.store(index);
}

// Starts the procedure and returns at once: 0 on success, -1 when the procedure is null or no
// thread or message could be had. Procedure and data are kept as plain pointers, so they must stay
// valid until the run is over.
int WinThreadManager::startThread(ThreadProcedure* procedure, void* data, int threadIndex) {
  if (!procedure) return -1;
  ThreadData* record = acquireThread(nullptr, 0);
  if (!record) return -1;
  record->procedure = procedure;
  record->data = data;
  record->job = nullptr;
  record->stop = nullptr;
  record->done = nullptr;
  record->completion = nullptr;
  record->threadCount = 1;
  record->threadIndex = threadIndex;
  prepareRecord(record);
  // A reused worker may still be bound to one node from an earlier job.
  topology_.restoreProcessAffinity(record->thread);
  if (!record->post(kRunProcedure)) {
    record->state.exchange(kIdle);
    return -1;
  }
  return 0;
}

int WinThreadManager::startThread(ThreadProcedure* procedure, void* data) {
  return startThread(procedure, data, 0);
}

void WinThreadManager::setStackSize(int bytes) {
  // Applies to threads created from now on; existing workers keep their stacks.
  stackSize_.store(bytes);
}

int WinThreadManager::currentThreadIndex() {
  ThreadData* record = t_currentRecord;
  // The comparison uses pool and not owner, because terminateAll may have cleared owner on a
  // thread that is still running.
  return record && record->pool == this ? record->threadIndex : -1;
}

// Ends the workers one after another, so the waiting time can add up to the timeout for each. A
// worker that does not end in time is cut off from the pool, and with force it is cancelled as
// well.
void WinThreadManager::terminateAll(int force) {
  win::EnterCriticalSection(&poolLock_);
  const int count = threads_.count();
  win::LeaveCriticalSection(&poolLock_);
  debugOutputPrintf("[WinThreadManager] Terminating %i threads\n", count);

  if (tracker_) {
    // Names that cannot be copied for want of memory are lost; the threads still end
    // (this runs in the destructor, where nothing may escape).
    try {
      {
        CriticalSectionLock tracked(&trackedLock_);
        mergeCurrentIntoCollectedLocked();
      }
      CriticalSectionLock poolGuard(&poolLock_);
      mergeRecordMapsLocked();
      tracker_->acceptTagNames(collectedNames_);
    } catch (const ExceptionMsg&) {
      debugOutputPrintf("[WinThreadManager] Could not collect the tag names\n");
    }
  }

  for (int i = 0; i < count; ++i) {
    win::EnterCriticalSection(&poolLock_);
    ThreadData* record = threads_[i];
    win::LeaveCriticalSection(&poolLock_);
    if (!record) continue;
    const bool posted = record->post(kEndThread);
    debugOutputPrintf("[WinThreadManager] Waiting for ZGL thread to finish...\n");
    const uint32_t start = win::GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms. If the message could not be posted there is nothing to wait for.
    while (posted && record->state.load() != kEnded && win::GetTickCount() - start < kTerminateTimeoutMs) {
      win::Sleep(1);
    }
    if (record->state.load() != kEnded) {
      const char* name = record->procedure ? record->procedure->getName() : nullptr;
      if (!name && record->job) name = record->job->getName();
      if (name) {
        debugOutputPrintf(
            "[WinThreadManager] Thread with name \"%s\" did not terminate for the timeout interval.\n", name);
      } else {
        debugOutputPrintf("[WinThreadManager] Thread did not terminate for the timeout interval.\n");
      }
      {
        // A thread left running must not reach into this pool once it is gone.
        CriticalSectionLock guard(&record->recordLock);
        record->owner = nullptr;
      }
      if (force && record->threadCreated) {
        // The cancelled thread unwinds through body, which drops its own reference, so the record
        // outlives the release below for as long as the thread needs it.
        pthread_cancel(record->thread);
        record->state.exchange(kEnded);
      }
    }
    win::EnterCriticalSection(&poolLock_);
    // The slot is emptied and not removed, so the indices of this loop stay valid; other loops
    // over the list skip null entries.
    threads_[i] = nullptr;
    win::LeaveCriticalSection(&poolLock_);
    record->release();
  }

  {
    CriticalSectionLock guard(&poolLock_);
    DefaultAllocationScope scope;
    threads_.setCount(0);
    for (int i = 0; i < completions_.count(); ++i) delete completions_[i];
    completions_.setCount(0);
  }
  debugOutputPrintf("[WinThreadManager] All threads terminated\n");
}

// ---- process-wide entry points ----

ThreadManager* createThreadManager() {
  // Gives null when there is no memory for the pool object.
  return new (std::nothrow) WinThreadManager(getGlobalMemoryTracker());
}

void deleteThreadManager(ThreadManager* pool) {
  delete pool;
}

int getDefaultThreadCount() {
  static std::once_flag once;
  static int count = 1;
  // Computed once for the whole process, also when several threads ask first at the same time, and
  // kept from then on.
  std::call_once(once, [] { count = computeDefaultThreadCount(systemProcessorTopology()); });
  return count;
}

}  // namespace ZUtils

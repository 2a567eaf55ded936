// Named events: one small shared-memory file per name under "<root>/events", holding
// the state behind a robust process-shared mutex and condition. Creating, opening and
// closing run under a lock file of the folder, which also keeps the count of handles
// per process: the file goes away with the last handle, and the handles of processes
// that died without closing them are dropped at the next open.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "event_object.h"
#include "state_file.h"
#include "state_text.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/root.h"

namespace win {

namespace {

// initState stores this last, and a new file reads as zeros, so a file whose set-up was cut short
// is not taken for an event.
constexpr std::uint32_t kStateMagic = 0x4E455654;  // "NEVT"
// Slots are per process, not per handle: with 128 live processes holding an event, the next one
// gets ERROR_NOT_ENOUGH_MEMORY.
constexpr int kHolderSlots = 128;

// The layout of the mapped file, which processes using one root have to agree on. The mutex guards
// signalled; the folder's lock guards holders.
struct SharedEventState {
  std::atomic<std::uint32_t> magic;
  std::uint32_t manualReset;
  std::uint32_t signalled;
  std::uint32_t reserved;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  // A pid of 0 marks a free slot, so zeroed memory is an empty table.
  struct Holder {
    std::int32_t pid;
    std::uint32_t handles;
  } holders[kHolderSlots];
};

std::string eventsFolder() {
  return rootFile("events");
}

// Letters, digits, '-' and '_' stay; every other byte is written %XX. Names too long
// for a file name are known by their hash.
std::string fileNameOf(const std::string& name) {
  // "Global\Manual Event" becomes "e_Global%5CManual%20Event". Case is kept, so names differing
  // only in case get different files, and the prefix keeps them apart from ".lock".
  std::string out = "e_";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  if (out.size() > 200) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "h_%016llx", static_cast<unsigned long long>(fnv1a(name)));
    out = hex;
  }
  return out;
}

// The folder's lock, held while a name is created, opened or closed.
class NamespaceLock {
 public:
  // Waits until the lock is free, trying again when a signal interrupts. Each object opens the
  // file anew, so flock also keeps threads of one process apart.
  explicit NamespaceLock(const std::string& folder) {
    fd_ = openStateFile(folder + "/.lock", O_RDWR | O_CREAT);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~NamespaceLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// EOWNERDEAD means the lock was gained but its last owner died holding it. Without
// pthread_mutex_consistent the next unlock would make the mutex unusable for good.
void lockRobust(pthread_mutex_t* mutex) {
  if (pthread_mutex_lock(mutex) == EOWNERDEAD) pthread_mutex_consistent(mutex);
}

// Runs under the folder's lock and only when no live process holds the event, since it wipes the
// mutex and the holders.
void initState(SharedEventState* state, bool manualReset, bool initialState) {
  std::memset(static_cast<void*>(state), 0, sizeof *state);
  pthread_mutexattr_t mutexAttributes;
  pthread_mutexattr_init(&mutexAttributes);
  pthread_mutexattr_setpshared(&mutexAttributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&mutexAttributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&state->mutex, &mutexAttributes);
  pthread_mutexattr_destroy(&mutexAttributes);
  pthread_condattr_t condAttributes;
  pthread_condattr_init(&condAttributes);
  pthread_condattr_setpshared(&condAttributes, PTHREAD_PROCESS_SHARED);
  // Deadlines given to waitAlone are therefore measured on the monotonic clock, which changes of
  // the wall time do not move.
  pthread_condattr_setclock(&condAttributes, CLOCK_MONOTONIC);
  pthread_cond_init(&state->cond, &condAttributes);
  pthread_condattr_destroy(&condAttributes);
  state->manualReset = manualReset ? 1 : 0;
  state->signalled = initialState ? 1 : 0;
  state->magic.store(kStateMagic, std::memory_order_release);
}

// A process that ended but was not reaped yet counts as ended.
bool processRuns(std::int32_t pid) {
  // Signal 0 only probes. Other errors, such as EPERM for another user's process, still mean that
  // the process exists.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The command name may itself hold ')' and blanks, so the last ')' is sought; in "12 (a) b) Z 1"
  // the state is two characters after it.
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Drops the holders that are no longer running; the number of handles left.
std::uint32_t pruneHolders(SharedEventState* state) {
  // Needs the folder's lock. A result of 0 means that the file may be removed or set up anew.
  std::uint32_t total = 0;
  for (auto& holder : state->holders) {
    if (holder.pid == 0) continue;
    if (holder.pid != ::getpid() && !processRuns(holder.pid)) {
      holder = {};
      continue;
    }
    total += holder.handles;
  }
  return total;
}

// Looks through the whole table before taking a free slot, because this process's own slot may
// come after one that was freed.
bool addHolder(SharedEventState* state) {
  const std::int32_t self = ::getpid();
  SharedEventState::Holder* freeSlot = nullptr;
  for (auto& holder : state->holders) {
    if (holder.pid == self) {
      ++holder.handles;
      return true;
    }
    if (holder.pid == 0 && !freeSlot) freeSlot = &holder;
  }
  if (!freeSlot) return false;
  *freeSlot = {self, 1};
  return true;
}

void dropHolder(SharedEventState* state) {
  const std::int32_t self = ::getpid();
  for (auto& holder : state->holders) {
    if (holder.pid == self && holder.handles > 0) {
      if (--holder.handles == 0) holder = {};
      return;
    }
  }
}

// Each object owns one mapping and one count in the holder table, both given up in the destructor.
// Two objects of one name in the same process meet only through the shared file.
class NamedEvent final : public EventObject {
 public:
  NamedEvent(std::string folder, std::string path, SharedEventState* state, std::uint64_t order)
      : folder_(std::move(folder)), path_(std::move(path)), state_(state), order_(order) {}

  bool isSignalledLocked() const override { return state_->signalled != 0; }
  // An auto-reset event is cleared by the wait that takes it, so one set lets one waiter through;
  // a manual-reset event stays set.
  void consumeLocked() override {
    if (!state_->manualReset) state_->signalled = 0;
  }
  void beginStateLocked() override { lockRobust(&state_->mutex); }
  void endStateLocked() override { pthread_mutex_unlock(&state_->mutex); }
  bool changesElsewhere() const override { return true; }
  bool scalesTimeout() const override { return true; }
  std::uint64_t stateLockOrder() const override { return order_; }

  // Returns 1 when the signal was taken and 0 on time-out; a null deadline waits without limit.
  int waitAlone(const timespec* deadline) override {
    struct Unlock {
      pthread_mutex_t* mutex;
      ~Unlock() { pthread_mutex_unlock(mutex); }
    };
    lockRobust(&state_->mutex);
    Unlock unlock{&state_->mutex};
    while (!state_->signalled) {
      const int rc = deadline ? pthread_cond_timedwait(&state_->cond, &state_->mutex, deadline)
                              : pthread_cond_wait(&state_->cond, &state_->mutex);
      // The wait takes the mutex again before it returns, so it can meet a dead owner just as
      // lockRobust can.
      if (rc == EOWNERDEAD) pthread_mutex_consistent(&state_->mutex);
      // Leaves the loop instead of returning, so that a signal that came right at the deadline
      // still counts.
      if (rc == ETIMEDOUT) break;
    }
    if (!state_->signalled) return 0;
    consumeLocked();
    return 1;
  }

  void set() override { change(true); }
  void reset() override { change(false); }

 protected:
  ~NamedEvent() override {
    {
      // The folder of the root the event was made in, whatever the root is now.
      NamespaceLock lock(folder_);
      // Counting and unlinking under one lock keeps another process from opening the file in
      // between.
      dropHolder(state_);
      if (pruneHolders(state_) == 0) ::unlink(path_.c_str());
    }
    ::munmap(state_, sizeof(SharedEventState));
  }

 private:
  void change(bool signalled) {
    lock();
    beginStateLocked();
    state_->signalled = signalled ? 1 : 0;
    if (signalled) {
      // Wakes waitAlone in all processes. Each waiter checks signalled again under the mutex, so
      // only the first one takes an auto-reset event.
      pthread_cond_broadcast(&state_->cond);
      wakeWaitersLocked();
    }
    endStateLocked();
    unlock();
  }

  std::string folder_;
  std::string path_;
  SharedEventState* state_;
  std::uint64_t order_;
};

EventObject* fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace

EventObject* createNamedEvent(const std::string& name, bool manualReset, bool initialState, bool openOnly) {
  if (DWORD e = injectedFault(openOnly ? "OpenEventW" : "CreateEventW", name)) return fail(e);
  if (name.empty()) return fail(openOnly ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
  const std::string folder = eventsFolder();
  ensureRoot();
  if (!ensureStateFolder(folder)) return fail(ERROR_ACCESS_DENIED);
  NamespaceLock lock(folder);
  if (!lock.ok()) return fail(ERROR_ACCESS_DENIED);

  const std::string path = folder + "/" + fileNameOf(name);
  int fd = openStateFile(path, O_RDWR);
  bool created = false;
  if (fd < 0) {
    if (errno != ENOENT) return fail(win32FromErrno(errno));
    if (openOnly) return fail(ERROR_FILE_NOT_FOUND);
    fd = openStateFile(path, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0) return fail(win32FromErrno(errno));
    created = true;
  }
  // Fills a new or short file with zeros up to full size, as touching mapped pages beyond the end
  // would raise SIGBUS; a file of full size is unchanged.
  if (::ftruncate(fd, sizeof(SharedEventState)) != 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    ::close(fd);
    return fail(win32FromErrno(e));
  }
  void* memory = ::mmap(nullptr, sizeof(SharedEventState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (memory == MAP_FAILED) return fail(ERROR_NOT_ENOUGH_MEMORY);
  auto* state = static_cast<SharedEventState*>(memory);

  // A file left by processes that all died is no event any more.
  const bool valid = state->magic.load(std::memory_order_acquire) == kStateMagic;
  // The magic is tested before the holders, so the table of an invalid file is not read.
  if (!created && (!valid || pruneHolders(state) == 0)) {
    if (openOnly) {
      ::munmap(memory, sizeof(SharedEventState));
      ::unlink(path.c_str());
      return fail(ERROR_FILE_NOT_FOUND);
    }
    // The leftover file is used again but counts as new: its state is reset and the last error
    // will be ERROR_SUCCESS.
    created = true;
  }
  if (created) initState(state, manualReset, initialState);
  // Can fail only for an existing event, as initState leaves every slot free.
  if (!addHolder(state)) {
    ::munmap(memory, sizeof(SharedEventState));
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // The order comes from the name, so it is the same in each process, and the low bit keeps it
  // from being 0.
  auto* event = new (std::nothrow) NamedEvent(folder, path, state, fnv1a(name) | 1);
  if (!event) {
    dropHolder(state);
    ::munmap(memory, sizeof(SharedEventState));
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return event;
}

}  // namespace win

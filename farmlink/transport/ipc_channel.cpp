/*
 * Passes data one way between two processes through a single block in shared memory, with two
 * semaphores that take turns. open creates or joins the named object, checks its owner and mode,
 * maps it and has exactly one side set the semaphores up. After that the writer runs waitFree and
 * then putPiece or publishPiece, and the reader runs waitData, piece and markFree. The semaphores
 * are what keeps the two sides off the block at the same time, so no step may be skipped. The
 * statistics are private to each end and have their own mutex.
 */
#include "transport/ipc_channel.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "transport/wire_format.h"

// The control area at the start of the mapping; the block (length word and data)
// follows at kBlockOffset.
struct IpcChannel::Control {
  // kNew has to be 0, because a shared-memory object grown by ftruncate reads as zeros.
  static constexpr uint32_t kNew = 0, kInitialising = 1, kReady = 2;
  std::atomic<uint32_t> state;
  sem_t dataReady;
  sem_t bufferFree;
};

namespace {

// The block with its 4-byte length word ends the mapping: 1052928 - 1048576 puts it at 4352,
// behind the control area.
constexpr uint32_t kBlockOffset = IpcChannel::kMappingBytes - (IpcChannel::kBlockBytes + 4);
// The state is shared between processes, where an atomic built on a process-local lock would not
// work.
static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free);

bool waitSemaphore(sem_t* semaphore, uint32_t milliseconds) {
  // Against the monotonic clock, so that a change of the wall clock neither ends
  // a wait early nor stretches it.
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
  // tv_nsec must stay below one second or the wait fails with EINVAL. For example, 900 ms added to
  // 0.5 s gives 1400000000, which becomes one more second and 400000000.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (true) {
    if (sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline) == 0) return true;
    // A signal may end the wait early. The deadline is absolute, so trying again does not lengthen
    // it.
    if (errno != EINTR) return false;
  }
}

// Whether the name in the shared-memory folder still refers to the object open
// on descriptor.
bool nameIsOurs(const char* name, int descriptor) {
  char path[300];
  std::snprintf(path, sizeof path, "/dev/shm%s", name);
  struct stat named, open;
  // An inode number is unique only within one device, so both have to match.
  return ::stat(path, &named) == 0 && ::fstat(descriptor, &open) == 0 && named.st_ino == open.st_ino &&
         named.st_dev == open.st_dev;
}

}  // namespace

void IpcChannel::objectName(uint32_t port, uint32_t direction, char* buffer, int size) {
  if (size <= 0) return;
  std::snprintf(buffer, size_t(size), "/TNetIPCBuffer%u_%u_%u", direction, port, unsigned(::geteuid()));
}

bool IpcChannel::foreignOwner(uint32_t port, uint32_t direction, uint32_t& owner) {
  char name[256], path[300];
  objectName(port, direction, name, sizeof name);
  std::snprintf(path, sizeof path, "/dev/shm%s", name);
  struct stat status;
  // lstat reports on the entry itself, even if it is a symbolic link. When the entry is absent or
  // this user's own, owner is left untouched.
  if (::lstat(path, &status) != 0 || status.st_uid == ::geteuid()) return false;
  owner = uint32_t(status.st_uid);
  return true;
}

IpcChannel* IpcChannel::open(uint32_t port, uint32_t direction, Role role, int* error) {
  auto fail = [error](int code) -> IpcChannel* {
    if (error) *error = code ? code : EIO;
    return nullptr;
  };
  auto* channel = new (std::nothrow) IpcChannel();
  if (!channel) return fail(ENOMEM);
  channel->role_ = role;
  objectName(port, direction, channel->name_, sizeof channel->name_);

  int descriptor = -1;
  bool created = false;
  if (role == Role::kConnecting) {
    ::shm_unlink(channel->name_);
    // With the old name removed, O_EXCL makes the call fail if another process has put an object
    // there in the meantime, rather than join it.
    descriptor = ::shm_open(channel->name_, O_RDWR | O_CREAT | O_EXCL, 0600);
    created = descriptor >= 0;
  } else {
    descriptor = ::shm_open(channel->name_, O_RDWR, 0);
    // Just a missing object leads to creating one; other errors, such as denied access, go back to
    // the caller.
    if (descriptor < 0 && errno == ENOENT) {
      descriptor = ::shm_open(channel->name_, O_RDWR | O_CREAT | O_EXCL, 0600);
      created = descriptor >= 0;
    }
  }
  if (descriptor < 0) {
    int code = errno;
    delete channel;
    return fail(code);
  }
  // From here on the destructor closes the descriptor, so the failure paths below need only delete
  // the channel.
  channel->descriptor_ = descriptor;

  struct stat status;
  // 077 covers the group and other permission bits: 0600 passes, while 0644 leaves 044 and is
  // refused.
  if (::fstat(descriptor, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    delete channel;
    return fail(EACCES);
  }
  // The other side may have created the object and not sized it yet. Touching a mapping past the
  // end of its object raises SIGBUS, so this side grows it too; growing to the same size twice
  // keeps the contents.
  if (created || status.st_size < off_t(kMappingBytes)) {
    if (::ftruncate(descriptor, kMappingBytes) != 0) {
      // errno is saved first, because the destructor makes system calls that can overwrite it.
      int code = errno;
      delete channel;
      return fail(code);
    }
  }
  void* view = ::mmap(nullptr, kMappingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (view == MAP_FAILED) {
    int code = errno;
    delete channel;
    return fail(code);
  }
  channel->view_ = view;
  channel->control_ = static_cast<Control*>(view);
  channel->block_ = static_cast<uint8_t*>(view) + kBlockOffset;

  // Whoever finds the object new sets the events up (data-ready clear, buffer free);
  // the other side only waits until that is done, so nothing it wrote is reset.
  Control* control = channel->control_;
  uint32_t expected = Control::kNew;
  // The exchange succeeds for one side only, even if both arrive together, so the semaphores are
  // initialised once.
  if (control->state.compare_exchange_strong(expected, Control::kInitialising)) {
    sem_init(&control->dataReady, 1, 0);
    // Starting at 1 lets the first waitFree through at once, as the block begins empty.
    sem_init(&control->bufferFree, 1, 1);
    // The release store pairs with the acquire load in the waiting loop: whoever sees kReady also
    // sees finished semaphores.
    control->state.store(Control::kReady, std::memory_order_release);
  } else {
    for (int i = 0; control->state.load(std::memory_order_acquire) != Control::kReady; ++i) {
      // The limit of about a second covers a side that stopped between claiming the set-up and
      // finishing it.
      if (i > 1000) {
        delete channel;
        return fail(ETIMEDOUT);
      }
      ::usleep(1000);
    }
  }
  if (error) *error = 0;
  return channel;
}

IpcChannel::~IpcChannel() {
  // The name is compared while the descriptor is still open, since nameIsOurs needs it. A newer
  // connection may already have put its own object under the name, and that one must stay.
  if (descriptor_ >= 0 && role_ == Role::kConnecting && nameIsOurs(name_, descriptor_)) ::shm_unlink(name_);
  if (view_) ::munmap(view_, kMappingBytes);
  if (descriptor_ >= 0) ::close(descriptor_);
}

void IpcChannel::unlinkName() {
  if (descriptor_ >= 0 && nameIsOurs(name_, descriptor_)) ::shm_unlink(name_);
}

bool IpcChannel::waitFree(uint32_t milliseconds) {
  return waitSemaphore(&control_->bufferFree, milliseconds);
}

// Call this after a successful waitFree; otherwise it overwrites a piece the reader may still be
// using. Bytes beyond kBlockBytes are dropped, so the caller has to split larger data.
void IpcChannel::putPiece(const void* bytes, uint32_t length) {
  if (length > kBlockBytes) length = kBlockBytes;
  std::memcpy(block_ + 4, bytes, length);
  publishPiece(length);
}

void IpcChannel::publishPiece(uint32_t length) {
  if (length > kBlockBytes) length = kBlockBytes;
  farmlink::storeU32(block_, length);
  count(written_, length);
  // The post comes last: it lets the reader in, and by then data and length must be in place.
  sem_post(&control_->dataReady);
}

bool IpcChannel::waitData(uint32_t milliseconds) {
  return waitSemaphore(&control_->dataReady, milliseconds);
}

const uint8_t* IpcChannel::piece(uint32_t& length) const {
  length = farmlink::loadU32(block_);
  // The length word comes from the other process, so it is capped to keep the reader inside the
  // block.
  if (length > kBlockBytes) length = kBlockBytes;
  return block_ + 4;
}

void IpcChannel::markFree() {
  uint32_t length = 0;
  // The length is read before the post, because after it the writer may already be storing the
  // next one.
  piece(length);
  count(read_, length);
  sem_post(&control_->bufferFree);
}

void IpcChannel::count(Stats& stats, uint32_t length) {
  std::lock_guard<std::mutex> guard(statsLock_);
  stats.pieces += 1;
  stats.bytes += length;
  // Seven of the eight sizes move down one place and the oldest drops out, which frees the last
  // place for the new one. The ranges overlap, hence memmove.
  std::memmove(stats.lastSizes, stats.lastSizes + 1, sizeof stats.lastSizes - sizeof stats.lastSizes[0]);
  stats.lastSizes[Stats::kKeptSizes - 1] = length;
}

IpcChannel::Stats IpcChannel::writeStats() const {
  // Copying under the lock keeps the piece count, byte count and sizes of one snapshot in step.
  std::lock_guard<std::mutex> guard(statsLock_);
  return written_;
}

IpcChannel::Stats IpcChannel::readStats() const {
  std::lock_guard<std::mutex> guard(statsLock_);
  return read_;
}

void IpcChannel::resetStats() {
  std::lock_guard<std::mutex> guard(statsLock_);
  written_ = Stats();
  read_ = Stats();
}

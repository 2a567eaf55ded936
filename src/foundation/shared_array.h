#pragma once

// SharedArray: a typed array whose storage is shared by reference count and may
// come from another module with its own release function. Counts are atomic, so
// holders on different threads may release the same data; the data itself is
// read-only once shared.
//   mode 0: a view, nothing shared or freed;
//   mode 1: the control record {allocate, release, count} followed by the data,
//           one block from the renderer core's allocator;
//   mode 2: the control record {release, count, deleter, user data} owns
//           foreign data, handed to the deleter by the last holder.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "zeth/valloc.h"

namespace SharedArrayDetail {

struct OwnedControl {
  void* (*allocate)(size_t);
  void (*release)(void*);
  std::atomic<int32_t> refCount;
};

struct ForeignControl {
  void (*release)(void*);
  std::atomic<int32_t> refCount;
  void (*deleter)(void* data, size_t bytes, void* userData);
  void* userData;
};

// The data of a mode-1 array starts on a 16-byte boundary after its control record.
constexpr size_t kOwnedDataOffset = (sizeof(OwnedControl) + 15) & ~size_t(15);

}  // namespace SharedArrayDetail

template <class T>
class SharedArray {
 public:
  using Deleter = void (*)(void* data, size_t bytes, void* userData);

  SharedArray() = default;
  SharedArray(const SharedArray& other) { share(other); }
  SharedArray& operator=(const SharedArray& other) {
    if (this != &other) {
      release();
      share(other);
    }
    return *this;
  }
  SharedArray(SharedArray&& other) noexcept { steal(other); }
  SharedArray& operator=(SharedArray&& other) noexcept {
    if (this != &other) {
      release();
      steal(other);
    }
    return *this;
  }
  ~SharedArray() { release(); }

  // Mode 1: n new elements (value-initialised). Returns false, holding nothing
  // (count 0), when memory is short.
  bool allocate(int n) {
    release();
    if (n <= 0) return false;
    size_t bytes = SharedArrayDetail::kOwnedDataOffset + sizeof(T) * size_t(n);
    void* block = vmalloc(bytes);
    if (!block) return false;
    auto* control = new (block) SharedArrayDetail::OwnedControl;
    control->allocate = &vmalloc;
    control->release = &vfree;
    control->refCount.store(1, std::memory_order_relaxed);
    data_ = reinterpret_cast<T*>(static_cast<char*>(block) + SharedArrayDetail::kOwnedDataOffset);
    for (int i = 0; i < n; ++i) new (&data_[i]) T();
    control_ = control;
    count_ = n;
    mode_ = 1;
    return true;
  }

  // Mode 2: shares foreign data, passed to deleter (when not null) by the last
  // holder. Returns false, holding nothing and leaving data to the caller, when
  // the control record cannot be allocated.
  bool adopt(T* data, int n, Deleter deleter, void* userData) {
    release();
    void* block = vmalloc(sizeof(SharedArrayDetail::ForeignControl));
    if (!block) return false;
    auto* control = new (block) SharedArrayDetail::ForeignControl;
    control->release = &vfree;
    control->refCount.store(1, std::memory_order_relaxed);
    control->deleter = deleter;
    control->userData = userData;
    data_ = data;
    control_ = control;
    count_ = n;
    mode_ = 2;
    return true;
  }

  // Mode 0: a view of data that someone else keeps alive.
  void view(T* data, int n) {
    release();
    data_ = data;
    count_ = n;
    mode_ = 0;
  }

  void release() {
    if (control_) {
      if (mode_ == 1) {
        auto* control = static_cast<SharedArrayDetail::OwnedControl*>(control_);
        if (control->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          if constexpr (!std::is_trivially_destructible_v<T>)
            for (int i = 0; i < count_; ++i) data_[i].~T();
          void (*releaseFn)(void*) = control->release;
          control->~OwnedControl();
          releaseFn(control);
        }
      } else if (mode_ == 2) {
        auto* control = static_cast<SharedArrayDetail::ForeignControl*>(control_);
        if (control->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          if (control->deleter) control->deleter(data_, sizeof(T) * size_t(count_), control->userData);
          void (*releaseFn)(void*) = control->release;
          control->~ForeignControl();
          releaseFn(control);
        }
      }
    }
    data_ = nullptr;
    control_ = nullptr;
    count_ = 0;
    mode_ = 0;
  }

  T* data() const { return data_; }
  int count() const { return count_; }
  int mode() const { return mode_; }
  T& operator[](int i) const { return data_[i]; }
  int32_t refCount() const {
    if (mode_ == 1) return static_cast<SharedArrayDetail::OwnedControl*>(control_)->refCount.load();
    if (mode_ == 2) return static_cast<SharedArrayDetail::ForeignControl*>(control_)->refCount.load();
    return 0;
  }

 private:
  void share(const SharedArray& other) {
    data_ = other.data_;
    control_ = other.control_;
    count_ = other.count_;
    mode_ = other.mode_;
    if (mode_ == 1) static_cast<SharedArrayDetail::OwnedControl*>(control_)->refCount.fetch_add(1);
    if (mode_ == 2) static_cast<SharedArrayDetail::ForeignControl*>(control_)->refCount.fetch_add(1);
  }
  void steal(SharedArray& other) {
    data_ = other.data_;
    control_ = other.control_;
    count_ = other.count_;
    mode_ = other.mode_;
    other.data_ = nullptr;
    other.control_ = nullptr;
    other.count_ = 0;
    other.mode_ = 0;
  }

  T* data_ = nullptr;
  void* control_ = nullptr;
  int32_t count_ = 0;
  int32_t mode_ = 0;
};

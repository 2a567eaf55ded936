// ZE::Table: the growable array of the utility library {count, growth step,
// capacity, items}. Growing to n: exactly n with the exact flag; else n rounded up to
// a multiple of a positive step (n + step - n mod step); else doubling the capacity
// (from n when empty). Allocation failure throws ZUtils::ExceptionMsg.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "system/zutils/exception.h"
#include "system/zutils/heap.h"

namespace ZE {

template <typename T>
class Table {
 public:
  explicit Table(int32_t step = 100) : step_(step) {}
  Table(const Table& other) : step_(other.step_) {
    reserve(other.count_, true);
    for (int32_t i = 0; i < other.count_; ++i) items_[i] = other.items_[i];
  }
  Table& operator=(const Table& other) {
    if (this != &other) {
      Table copy(other);
      swap(copy);
    }
    return *this;
  }
  ~Table() { freeItems(); }

  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }
  int32_t step() const { return step_; }
  void setStep(int32_t step) { step_ = step; }
  T& operator[](int32_t i) { return items_[i]; }
  const T& operator[](int32_t i) const { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + count_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }

  // Sets the count to n, growing as the class comment says; new items are default-made.
  void reserve(int32_t n, bool exact = false) {
    if (n < 0) n = 0;
    if (n > capacity_) growTo(newCapacity(n, exact));
    for (int32_t i = count_; i < n; ++i) new (&items_[i]) T();
    for (int32_t i = n; i < count_; ++i) items_[i].~T();
    count_ = n;
  }
  void append(const T& item) {
    T copy(item);
    append(std::move(copy));
  }
  void append(T&& item) {
    if (count_ + 1 > capacity_) growTo(newCapacity(count_ + 1, false));
    new (&items_[count_]) T(std::move(item));
    ++count_;
  }
  // Room for n items without changing the count, so that a table filled with a
  // known number of large items grows once.
  void ensureCapacity(int32_t n) {
    if (n > capacity_) growTo(n);
  }
  // Count 0, storage kept.
  void clear() { reserve(0); }
  // Count and capacity 0, storage freed.
  void freeItems() {
    for (int32_t i = 0; i < count_; ++i) items_[i].~T();
    ZUtils::heapFree(items_);
    items_ = nullptr;
    count_ = capacity_ = 0;
  }
  void swap(Table& other) {
    std::swap(count_, other.count_);
    std::swap(step_, other.step_);
    std::swap(capacity_, other.capacity_);
    std::swap(items_, other.items_);
  }
  void removeAt(int32_t i) {
    for (int32_t k = i; k + 1 < count_; ++k) items_[k] = std::move(items_[k + 1]);
    items_[--count_].~T();
  }
  void insertAt(int32_t i, T item) {
    append(T());
    for (int32_t k = count_ - 1; k > i; --k) items_[k] = std::move(items_[k - 1]);
    items_[i] = std::move(item);
  }

 private:
  int32_t newCapacity(int32_t n, bool exact) const {
    if (exact) return n;
    if (step_ > 0) return n + step_ - n % step_;
    if (capacity_ <= 0) return n;
    int64_t c = capacity_;
    while (c < n) c *= 2;
    return static_cast<int32_t>(c);
  }
  void growTo(int32_t capacity) {
    T* fresh = static_cast<T*>(ZUtils::heapAlloc(static_cast<uint64_t>(capacity) * sizeof(T)));
    if (!fresh) throw ZUtils::ExceptionMsg("[ZE::Table] Could not allocate %d items", capacity);
    for (int32_t i = 0; i < count_; ++i) {
      new (&fresh[i]) T(std::move(items_[i]));
      items_[i].~T();
    }
    ZUtils::heapFree(items_);
    items_ = fresh;
    capacity_ = capacity;
  }

  int32_t count_ = 0;
  int32_t step_;
  int32_t capacity_ = 0;
  T* items_ = nullptr;
};

}  // namespace ZE

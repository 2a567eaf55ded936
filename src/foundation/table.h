#pragma once

// ZE::Table: the growable array used for nearly every list. Plain elements are
// copied bit for bit and never constructed; elements with construction (strings,
// counted references) are constructed over the whole capacity when the array is
// allocated and destroyed when it is released. When the array cannot be
// allocated, setCount throws ZUtils::ExceptionMsg and leaves the table as it was.

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/exception_msg.h"
#include "zeth/valloc.h"

namespace ZE {

namespace TableDetail {
template <class T>
constexpr bool kPlain = std::is_trivially_copyable_v<T>&& std::is_trivially_destructible_v<T>;

// Capacity for n elements when n exceeds capacity; -1 when it cannot be represented.
inline int64_t chooseCapacity(int64_t n, int32_t step, int32_t capacity, bool exact) {
  if (exact) return n;
  if (step > 0) return n + step - (n % step);
  if (capacity <= 0) return n;
  int64_t c = capacity;
  while (c < n) c *= 2;
  return c;
}
}  // namespace TableDetail

template <class T, int Step = 100>
class Table {
 public:
  Table() = default;
  Table(const Table& other) { assign(other); }
  Table(Table&& other) noexcept { takeOver(other); }
  Table& operator=(const Table& other) {
    if (this != &other) assign(other);
    return *this;
  }
  Table& operator=(Table&& other) noexcept {
    if (this != &other) {
      clear();
      takeOver(other);
    }
    return *this;
  }
  ~Table() { clear(); }

  void setCount(int n, bool exact = false) {
    if (n < 0) n = 0;
    if (n > capacity_) {
      int64_t capacity = TableDetail::chooseCapacity(n, step_, capacity_, exact);
      reallocate(capacity);
    }
    count_ = n;
  }
  // Grows the array to hold n elements without changing the count.
  void reserve(int n, bool exact = false) {
    if (n > capacity_) reallocate(TableDetail::chooseCapacity(n, step_, capacity_, exact));
  }
  void clear() {
    if (items_) {
      if constexpr (!TableDetail::kPlain<T>)
        for (int i = 0; i < capacity_; ++i) items_[i].~T();
      vfree(items_);
    }
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }
  void free() { clear(); }
  void assign(const Table& other) {
    if (this == &other) return;
    setCount(0);
    setCount(other.count_);
    for (int i = 0; i < other.count_; ++i) items_[i] = other.items_[i];
  }
  T& append(const T& value) {
    // value may live in this table: copy it before the array moves.
    T copy(value);
    setCount(count_ + 1);
    items_[count_ - 1] = std::move(copy);
    return items_[count_ - 1];
  }
  // Takes the contents of other, leaving it empty.
  void takeOver(Table& other) {
    count_ = other.count_;
    step_ = other.step_;
    capacity_ = other.capacity_;
    items_ = other.items_;
    other.count_ = 0;
    other.capacity_ = 0;
    other.items_ = nullptr;
  }

  T& operator[](int i) { return items_[i]; }
  const T& operator[](int i) const { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + count_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }

  int count() const { return count_; }
  int step() const { return step_; }
  void setStep(int step) { step_ = step; }
  int capacity() const { return capacity_; }
  T* items() { return items_; }
  const T* items() const { return items_; }

 private:
  void reallocate(int64_t capacity) {
    uint64_t bytes = static_cast<uint64_t>(capacity) * sizeof(T);
    void* memory = nullptr;
    if (capacity > 0 && capacity <= INT32_MAX && bytes / sizeof(T) == static_cast<uint64_t>(capacity))
      memory = vmalloc(bytes);
    if (!memory)
      throw ZUtils::ExceptionMsg("[Table] Could not allocate memory for %lld elements",
                                 static_cast<long long>(capacity));
    T* items = static_cast<T*>(memory);
    if constexpr (TableDetail::kPlain<T>) {
      if (count_ > 0) std::memcpy(static_cast<void*>(items), items_, sizeof(T) * count_);
    } else {
      for (int64_t i = 0; i < capacity; ++i) new (&items[i]) T();
      for (int i = 0; i < count_; ++i) items[i] = items_[i];
      for (int i = 0; i < capacity_; ++i) items_[i].~T();
    }
    vfree(items_);
    items_ = items;
    capacity_ = static_cast<int32_t>(capacity);
  }

  int32_t count_ = 0;
  int32_t step_ = Step;
  int32_t capacity_ = 0;
  T* items_ = nullptr;
};

}  // namespace ZE

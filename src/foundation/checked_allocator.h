#pragma once

// Standard containers and single objects for code that reads outside input or
// runs in the worker pool. Global new returns null when memory is short, which
// the standard library's own allocator does not expect; these throw
// ZUtils::ExceptionMsg instead, so that the entry point can catch the failure and
// report it as an error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exception_msg.h"
#include "zeth/valloc.h"

namespace ZUtils {

template <class T>
class CheckedAllocator {
 public:
  using value_type = T;

  CheckedAllocator() noexcept = default;
  template <class U>
  CheckedAllocator(const CheckedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw ExceptionMsg("[CheckedAllocator] Too many elements: %zu", n);
    void* block = vmalloc(n * sizeof(T));
    if (!block) throw ExceptionMsg("[CheckedAllocator] Could not allocate %zu bytes", n * sizeof(T));
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { vfree(block); }

  template <class U>
  bool operator==(const CheckedAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using CheckedVector = std::vector<T, CheckedAllocator<T>>;
using CheckedString = std::basic_string<char, std::char_traits<char>, CheckedAllocator<char>>;

// A new object owned by a unique_ptr; throws ExceptionMsg when it cannot be allocated.
template <class T, class... Arguments>
std::unique_ptr<T> makeChecked(Arguments&&... arguments) {
  T* object = new (std::nothrow) T(std::forward<Arguments>(arguments)...);
  if (!object) throw ExceptionMsg("[makeChecked] Could not allocate %zu bytes", sizeof(T));
  return std::unique_ptr<T>(object);
}

}  // namespace ZUtils

#pragma once

// A standard-library allocator over the core allocator that throws std::bad_alloc
// when memory is short. The program's global operator new answers null instead,
// which standard containers cannot take; containers that must survive a failed
// allocation use this one and catch at their module's boundary.

#include <cstddef>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zeth/valloc.h"

namespace zeth {

template <class T>
struct CoreAllocator {
  using value_type = T;
  CoreAllocator() = default;
  template <class U>
  CoreAllocator(const CoreAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* block = vmalloc(n * sizeof(T));
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { vfree(block); }
  template <class U>
  bool operator==(const CoreAllocator<U>&) const noexcept {
    return true;
  }
};

using CoreString = std::basic_string<char, std::char_traits<char>, CoreAllocator<char>>;
template <class T>
using CoreVector = std::vector<T, CoreAllocator<T>>;
template <class K, class V, class Less = std::less<K>>
using CoreMap = std::map<K, V, Less, CoreAllocator<std::pair<const K, V>>>;

struct CoreStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};
template <class V>
using CoreStringMap = std::unordered_map<CoreString, V, CoreStringHash, std::equal_to<>,
                                         CoreAllocator<std::pair<const CoreString, V>>>;

}  // namespace zeth

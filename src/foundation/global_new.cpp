// Linked into every program and library that uses the foundation (not archived
// with it), so that these definitions win over any other global allocator the
// link sees, a sanitizer runtime's included.
#include <cstddef>
#include <new>

#include "foundation/throwing_allocations.h"
#include "zeth/valloc.h"

// Every global allocation of a program linking this library comes from the
// renderer core's allocator. None of these throws, except the throwing forms on a
// thread that asked for it (ZUtils::ThrowingAllocations).

void* operator new(std::size_t size) {
  void* block = vmalloc(size);
  if (!block && ZUtils::allocationFailureThrows()) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) {
  void* block = vmalloc(size);
  if (!block && ZUtils::allocationFailureThrows()) throw std::bad_alloc();
  return block;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return vmalloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return vmalloc(size);
}
void operator delete(void* block) noexcept {
  vfree(block);
}
void operator delete[](void* block) noexcept {
  vfree(block);
}
void operator delete(void* block, std::size_t) noexcept {
  vfree(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  vfree(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  vfree(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  vfree(block);
}

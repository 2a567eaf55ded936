// The library's own global allocation functions. They are kept local to the
// library (zeth.map), so the program's operator new, which answers null when
// memory is short, serves the program while the standard containers inside this
// library get std::bad_alloc, which the library catches at its entry points.
#include <cstddef>
#include <new>

#include "zeth/valloc.h"

void* operator new(std::size_t size) {
  void* block = vmalloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return vmalloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return vmalloc(size ? size : 1);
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

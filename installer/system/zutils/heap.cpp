/*
 * Wraps the C heap behind 64-bit sizes and, unless the macro below is defined, sends the global
 * new and delete to the same functions. Blocks from either route therefore come from one heap.
 */
#include "system/zutils/heap.h"

#include <cstdlib>
#include <new>

namespace ZUtils {

void* heapAlloc(uint64_t size) {
  // Where size_t has 32 bits, the cast would otherwise turn a request for 0x100000010 bytes into
  // one for 16.
  if (size > SIZE_MAX) return nullptr;
  return std::malloc(static_cast<size_t>(size));
}

void heapFree(void* pointer) {
  std::free(pointer);
}

// When this returns null for a non-zero size, the old block is still valid and still belongs to
// the caller, so keep the old pointer until the result is checked.
void* heapRealloc(void* pointer, uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  return std::realloc(pointer, static_cast<size_t>(size));
}

}  // namespace ZUtils

// Defined beside heapAlloc so that every program linking the library gets them (unless a
// sanitizer runtime owns them).
#ifndef PROSKET_RUNTIME_OWNS_NEW
void* operator new(std::size_t size) {
  // malloc may answer a size of 0 with null, which would look like exhaustion, so one byte is
  // requested.
  return ZUtils::heapAlloc(size ? size : 1);
}
void* operator new[](std::size_t size) {
  return ZUtils::heapAlloc(size ? size : 1);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return ZUtils::heapAlloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ZUtils::heapAlloc(size ? size : 1);
}
void operator delete(void* pointer) noexcept {
  ZUtils::heapFree(pointer);
}
void operator delete[](void* pointer) noexcept {
  ZUtils::heapFree(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  ZUtils::heapFree(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  ZUtils::heapFree(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  ZUtils::heapFree(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  ZUtils::heapFree(pointer);
}
#endif

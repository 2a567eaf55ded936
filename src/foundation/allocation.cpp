/*
 * Supplies the aligned forms of global operator new and delete and a 128-byte aligned pair, all on
 * top of vmalloc and vfree. An allocation asks for more than the caller wanted, moves the result
 * up to the boundary and writes the raw block's address just below it. The matching release reads
 * that address back and passes it to vfree, so a block has to go back through the release that
 * belongs to its allocation.
 */
#include "foundation/allocation.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/throwing_allocations.h"

// Over-aligned types: the block's start is kept in the word before the result. Where a
// sanitizer runtime owns every allocation function, it owns these as well.
#ifndef PROSKET_RUNTIME_OWNS_NEW
namespace {
void* alignedNew(std::size_t size, std::size_t alignment) {
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  // Without this test a huge size would wrap round to a small request, and the caller would write
  // past the block.
  if (size > SIZE_MAX - alignment - sizeof(void*)) return nullptr;
  char* start = static_cast<char*>(vmalloc(size + alignment + sizeof(void*)));
  if (!start) return nullptr;
  uintptr_t first = reinterpret_cast<uintptr_t>(start) + sizeof(void*);
  // Rounds up by masking, which needs a power of two. With 8-byte pointers, alignment 64 and start
  // 1000, first is 1008 and aligned is 1024, so the start is saved at 1016.
  uintptr_t aligned = (first + alignment - 1) & ~(uintptr_t(alignment) - 1);
  char* result = reinterpret_cast<char*>(aligned);
  std::memcpy(result - sizeof(void*), &start, sizeof start);
  return result;
}
void alignedDelete(void* block) {
  if (!block) return;
  void* start;
  std::memcpy(&start, static_cast<char*>(block) - sizeof(void*), sizeof start);
  vfree(start);
}
}  // namespace

void* operator new(std::size_t size, std::align_val_t a) {
  void* block = alignedNew(size, std::size_t(a));
  // Whether a shortage throws or yields null is asked at the moment of failure; the nothrow forms
  // below skip the question.
  if (!block && ZUtils::allocationFailureThrows()) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size, std::align_val_t a) {
  void* block = alignedNew(size, std::size_t(a));
  if (!block && ZUtils::allocationFailureThrows()) throw std::bad_alloc();
  return block;
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return alignedNew(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return alignedNew(size, std::size_t(a));
}
void operator delete(void* block, std::align_val_t) noexcept {
  alignedDelete(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  alignedDelete(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  alignedDelete(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  alignedDelete(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  alignedDelete(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  alignedDelete(block);
}
#endif

void* alignedAlloc128(size_t size) {
  if (size > SIZE_MAX - 256) return nullptr;
  char* start = static_cast<char*>(vmalloc(size + 256));
  if (!start) return nullptr;
  // The gap before the result must hold 8 bytes. Remainder 0 moves the result by 128 and 120 by
  // exactly 8; 121 would leave 7, so it moves by 135, which the 256 spare bytes still cover.
  uintptr_t r = reinterpret_cast<uintptr_t>(start) % 128;
  // At least 8 bytes before the result hold the block's start.
  char* result = 128 - r >= 8 ? start + 128 - r : start + 256 - r;
  std::memcpy(result - 8, &start, sizeof start);
  return result;
}

void alignedFree128(void* block) {
  if (!block) return;
  void* start;
  std::memcpy(&start, static_cast<char*>(block) - 8, sizeof start);
  vfree(start);
}

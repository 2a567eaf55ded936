#pragma once

// Global allocation goes through the renderer core's allocator (vmalloc/vfree):
// this library replaces the global operator new and delete of every program
// that links it. Neither form of operator new throws; both return null when
// memory is short, so code built against this library checks for null
// (it is compiled with -fcheck-new).

#include <cstddef>

#include "zeth/valloc.h"

// Releases *member with the global release and sets it to null.
template <class T>
void freeAndNull(T*& member) {
  if (!member) return;
  ::operator delete(static_cast<void*>(member));
  member = nullptr;
}

// A block of size bytes on a 128-byte boundary, for records that must not share a
// cache line; null when memory is short. Release with alignedFree128.
void* alignedAlloc128(size_t size);
void alignedFree128(void* block);

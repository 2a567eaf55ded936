#pragma once

// The allocator behind vmalloc, vrealloc and vfree can be replaced, so that tests
// can make allocations fail on purpose.

#include <stddef.h>

#include "zeth/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZethAllocator {
  void* (*allocate)(void* user, size_t size);
  void* (*reallocate)(void* user, void* block, size_t size);
  void (*release)(void* user, void* block);
  void* user;
} ZethAllocator;

// The system heap, the allocator in use until another is installed.
ZETH_API const ZethAllocator* zethSystemAllocator(void);
// The allocator in use.
ZETH_API const ZethAllocator* zethCurrentAllocator(void);
// Installs allocator (null: the system heap) and returns the one it replaces. The
// caller keeps the record alive while it is installed. Blocks must stay
// releasable by the allocator that replaces it.
ZETH_API const ZethAllocator* zethSetAllocator(const ZethAllocator* allocator);

#ifdef __cplusplus
}
#endif

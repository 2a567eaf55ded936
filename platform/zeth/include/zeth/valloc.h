#pragma once

// The renderer core's allocator. Every global allocation of the program and its
// plug-in libraries ends here, so a block may be released by another module than
// the one that allocated it.

#include <stddef.h>

#include "zeth/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Returns a block of at least size bytes, or null when memory is short.
ZETH_API void* vmalloc(size_t size);
// Resizes block (allocates when block is null); returns the block or null. On
// null the old block is still valid and still owned by the caller.
ZETH_API void* vrealloc(void* block, size_t size);
// Releases a block of vmalloc or vrealloc; null is ignored.
ZETH_API void vfree(void* block);
// How many allocating calls of the calling thread have answered null so far: a
// caller that got null from an operation that swallows failures can tell a
// shortage of memory from other reasons.
ZETH_API unsigned long vallocFailureCount(void);

// Tag data of a thread: which thread (or job submitter) its allocations belong to.
typedef struct VallocTag {
  unsigned char bytes[16];
} VallocTag;

// Switches the calling thread to default (untagged) allocations and returns the
// previous state, to be handed back to vallocSetDefaultAllocations.
ZETH_API int vallocGetDefaultAllocationsEnable(void);
ZETH_API void vallocSetDefaultAllocations(int state);

// Per-thread allocation state of worker threads.
ZETH_API void vallocInitializeForCurrentThread(void);
ZETH_API void vallocTerminateForCurrentThread(void);
// Fills tag with the calling thread's tag: the installed one, else the thread's own.
ZETH_API void vallocGetTag(VallocTag* tag);
// Installs (record, tag) for the calling thread; (null, null) clears it.
ZETH_API void vallocSetMemoryDataForCurrentThread(void* record, const VallocTag* tag);
// What the calling thread last installed; null when nothing.
ZETH_API void* vallocGetMemoryDataForCurrentThread(void);

#ifdef __cplusplus
}
#endif

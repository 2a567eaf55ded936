// The installer's only allocator: the C heap of its own process. Global operator new
// and delete forward here; new returns null on exhaustion instead of raising.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZUtils {

void* heapAlloc(uint64_t size);
void heapFree(void* pointer);
void* heapRealloc(void* pointer, uint64_t size);

// Frees a plain heap block held in a member and sets the member to null.
template <typename T>
void freeAndNull(T*& pointer) {
  heapFree(const_cast<void*>(static_cast<const void*>(pointer)));
  pointer = nullptr;
}

}  // namespace ZUtils

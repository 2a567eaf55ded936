#pragma once
// A reader's entry point over a C++ library that expects std::bad_alloc: inside,
// a failed allocation throws (see ThrowingAllocations) and the read answers "cannot
// allocate memory" instead of the library writing through a null block.
#include <new>

#include "foundation/exception_msg.h"
#include "foundation/throwing_allocations.h"
#include "renderer/images/image_error.h"

namespace ZUtils {

template <class Read>
auto memoryCheckedRead(Read&& read, decltype(read()) onNoMemory) -> decltype(read()) {
  ThrowingAllocations throwing;
  try {
    return read();
  } catch (const std::bad_alloc&) {
    return onNoMemory;
  } catch (const ExceptionMsg&) {
    return onNoMemory;
  }
}

template <class Read>
ErrorCode memoryCheckedRead(Read&& read) {
  return memoryCheckedRead(read, makeImgError(kImgNoMemory));
}

}  // namespace ZUtils

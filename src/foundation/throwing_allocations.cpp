/*
 * Counts live scopes per thread, so with nesting, failures keep throwing until the outermost scope
 * ends.
 */
#include "foundation/throwing_allocations.h"

namespace ZUtils {

namespace {
thread_local int t_depth = 0;
}  // namespace

ThrowingAllocations::ThrowingAllocations() noexcept { ++t_depth; }
ThrowingAllocations::~ThrowingAllocations() { --t_depth; }

bool allocationFailureThrows() noexcept { return t_depth > 0; }

}  // namespace ZUtils

/*
 * Holds the process-wide dialect in one atomic; relaxed order is enough because no other data is
 * published through it.
 */
#include "system/zutils/dialect.h"

#include <atomic>

namespace ZUtils {

namespace {
std::atomic<int> current{static_cast<int>(Dialect::kMain)};
}

Dialect libraryDialect() { return static_cast<Dialect>(current.load(std::memory_order_relaxed)); }

void setLibraryDialect(Dialect dialect) { current.store(static_cast<int>(dialect), std::memory_order_relaxed); }

}  // namespace ZUtils

/*
 * Gives row loops a default thread count of at least one.
 */
#include "renderer/lights/parallel_rows.h"

#include <algorithm>

namespace zedx {

int defaultRowThreadCount() {
  return std::max(1, ZUtils::getDefaultThreadCount());
}

}  // namespace zedx

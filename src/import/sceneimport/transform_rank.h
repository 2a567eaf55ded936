#pragma once
// The rank of a node's or camera's 3 x 3 matrix, as the renderer will be able to use it:
// 3 invertible, 2 flattened (drawn flat), 1 or 0 (nothing to draw); -1 for a non-finite
// entry. Relative to the matrix's largest column, as the device judges it.

#include "zeth/math_types.h"

namespace zedx {

int transformRank(const ZUtils::Matrix& m);

}  // namespace zedx

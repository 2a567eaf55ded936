#pragma once
// The layer blend and curve pieces the curve nodes use, open to the tests' own
// evaluations of the same lists.
#include <swd/hlsl.h>

#include <cstdint>

namespace zedx::graph {

// Layer f composited onto b by blend mode (1 over; see node_semantics.md).
swd::float4 blendLayer(int32_t mode, const swd::float4& b, const swd::float4& f);
// The same by the compositing modes of TexLayeredMax (0 normal).
swd::float4 blendMaxLayer(int32_t mode, const swd::float4& b, const swd::float4& f);
// The shape of a curve segment between two keys: 0 step, 1 linear, other smooth.
float curveSegment(int32_t type, float t);

}  // namespace zedx::graph

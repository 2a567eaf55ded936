#pragma once
// The built-in "bench" scene as raw Embree sees it, for benches measured against
// rtcIntersect1: one unit sphere of the bench's 256 segments, an instance of it at the
// centre of every built-in object.

#include <embree3/rtcore.h>

namespace zedx::testing {

RTCScene makeEmbreeBenchScene(RTCDevice device);

}  // namespace zedx::testing

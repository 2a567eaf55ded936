#pragma once
// The debug views of the sample locations (`HLSLDebugData` mode 1): entry 7 clears the
// colour output to `clearColor`; entry 8 draws the magnified pixel (`pixelX`,
// `pixelY`) as a centred square of the image's shorter side: over gridSize × gridSize
// threads the lines of a gridSize grid across it, over numAASamples × 1 threads each
// camera sample's position in the pixel as a dot of `sampleRadius` pixels, as the path
// tracer draws them at sample index = thread (the last one white, the others grey, or
// only the last with `showOnlyLast`).
//   b8 s_debug   HLSLDebugData

#include <swd/raytracing.h>

namespace zedx::tracer {

inline constexpr uint32_t kRegDebug = 8;  // b

void debugClearOutputBuffer(swd::RayGenContext& c);
void debugDrawSampleLocations(swd::RayGenContext& c);

}  // namespace zedx::tracer

// The Scene Stats window's two texts after a load: the load's timings and the triangle
// counts.
#pragma once

#include <cstdint>
#include <string>

namespace zedx {
struct MeshLoadStats;
}

// "%.2lf%s": above 10^9 in billions, from 10^6 in millions, above 1000 in thousands,
// else the number itself ("1.50 million", "1000.00", "1000.00 million", "1.00 billion").
std::string triangleCountText(int64_t count);

// "Total load time : ..." with the nine steps in the order they run and their sum.
std::string loadTimesText(const zedx::MeshLoadStats& stats, float totalSeconds);
// "Uniq. triangles : %s\nInst. triangles : %s".
std::string triangleCountsText(int64_t unique, int64_t instanced);

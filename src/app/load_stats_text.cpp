/*
 * Turns load figures into display text: a count is scaled to a unit and printed with two decimals,
 * and nine step times are listed with their own sum beside the total the caller gives.
 */
#include "app/load_stats_text.h"

#include <cstdio>

#include "renderer/scene/mesh_load_stats.h"

std::string triangleCountText(int64_t count) {
  double value = double(count);
  const char* suffix = "";
  // The unit is picked before rounding, so 999999 becomes 999.999 and prints as "1000.00
  // thousand"; 2500000 prints as "2.50 million".
  if (count > 1000000000) {
    value /= 1e9;
    suffix = " billion";
  } else if (count >= 1000000) {
    value /= 1e6;
    suffix = " million";
  } else if (count > 1000) {
    value /= 1000.0;
    suffix = " thousand";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2lf%s", value, suffix);
  return text;
}

std::string loadTimesText(const zedx::MeshLoadStats& s, float totalSeconds) {
  // The order must match the labels in the format below, which are filled by position.
  const float steps[9] = {s.parsingSeconds,      s.nodesSeconds,        s.instancersSeconds,
                          s.geometryWaitSeconds, s.geometryCopySeconds, s.blasBuildSeconds,
                          s.compactSeconds,      s.tlasBuildSeconds,    s.textureWaitSeconds};
  // Summed from the unrounded steps, so it can differ slightly from adding up the printed values,
  // and it need not equal totalSeconds.
  float sum = 0;
  for (float step : steps) sum += step;
  char text[1024];
  std::snprintf(text, sizeof text,
                "Total load time : %.2f s.\nIncluded in the total load time, ordered as executed :\n"
                "%.2f s. - Scene parse\n%.2f s. - Nodes load\n%.2f s. - Instancers load\n"
                "%.2f s. - waiting for async geometry loading to finish\n%.2f s. - copy geometry to GPU\n"
                "%.2f s. - BLASes build\n%.2f s. - BLASes compact\n%.2f s. - TLAS build\n"
                "%.2f s. - waiting for async texture loading to finish\n%.2f s. - sum of the above",
                double(totalSeconds), double(steps[0]), double(steps[1]), double(steps[2]), double(steps[3]),
                double(steps[4]), double(steps[5]), double(steps[6]), double(steps[7]), double(steps[8]),
                double(sum));
  return text;
}

std::string triangleCountsText(int64_t unique, int64_t instanced) {
  return "Uniq. triangles : " + triangleCountText(unique) +
         "\nInst. triangles : " + triangleCountText(instanced);
}

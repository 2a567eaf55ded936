// The published sky datasets, compiled from data/sky.
#include "renderer/lights/sky_improved.h"
#include "renderer/lights/sky_model.h"

namespace zedx {
namespace {
#include "renderer/lights/sky_tables_data.inc"
}  // namespace

// Channels 0, 1 and 2 select the X, Y and Z tables; any other index gives nullptr, so check the
// result before reading it.
const double* hosekConfigDataset(int channel) {
  static const double* const tables[3] = {kHosekConfigX, kHosekConfigY, kHosekConfigZ};
  return channel >= 0 && channel < 3 ? tables[channel] : nullptr;
}

const double* hosekRadianceDataset(int channel) {
  static const double* const tables[3] = {kHosekRadianceX, kHosekRadianceY, kHosekRadianceZ};
  return channel >= 0 && channel < 3 ? tables[channel] : nullptr;
}

// The count is in floats; sizeof works here because the table is still an array, not a pointer.
const float* improvedSolarRadiance(int* count) {
  *count = int(sizeof(kImprovedSolarRadiance) / sizeof(float));
  return kImprovedSolarRadiance;
}

}  // namespace zedx

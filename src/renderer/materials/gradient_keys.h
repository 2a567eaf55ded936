#pragma once

// Gradient and remap keys, sorted by position before the GPU walks them. Keys
// whose positions lie within 1e-6 of each other compare equal; neither sort is
// stable.

#include <cstdint>

#include "renderer/materials/shading_node_param_value.h"

struct GradientKey {
  float position;
  ShadingLinkElement positionElement;  // ramp and remap keys
  ShadingLinkElement value;            // the colour or value
  int32_t integer;                     // interpolation or type entry
};

// a sorts before b.
inline bool sortsBefore(const GradientKey& a, const GradientKey& b) {
  return a.position < static_cast<double>(b.position) - 1e-6;
}

// Sorts keys[first..last] (inclusive): the selection sort for small ranges and
// the few keys of ramps, the quicksort for the rest.
void selectionSortGradientKeys(GradientKey* keys, int32_t first, int32_t last);
void sortGradientKeys(GradientKey* keys, int32_t first, int32_t last);

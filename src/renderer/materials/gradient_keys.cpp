/*
 * Orders gradient keys in place by position within an inclusive range: a quicksort partitions
 * large ranges and hands those of ten keys or fewer to a selection sort.
 */
#include "renderer/materials/gradient_keys.h"

#include <utility>

void selectionSortGradientKeys(GradientKey* keys, int32_t first, int32_t last) {
  for (int32_t i = first; i < last; ++i) {
    int32_t m = i;
    for (int32_t k = i + 1; k <= last; ++k)
      if (sortsBefore(keys[k], keys[m])) m = k;
    std::swap(keys[i], keys[m]);
  }
}

void sortGradientKeys(GradientKey* keys, int32_t first, int32_t last) {
  while (first < last) {
    if (last - first < 10) {
      selectionSortGradientKeys(keys, first, last);
      return;
    }
    int32_t mid = (first + last) / 2;
    // Parking the pivot at last gives the upward scan a stop: keys[last] is never below its own
    // position, so that scan needs no bounds check.
    std::swap(keys[mid], keys[last]);
    double pivot = keys[last].position;
    int32_t i = first;
    int32_t j = last - 1;
    for (;;) {
      while (keys[i].position < pivot - 1e-6) ++i;
      while (j >= i && pivot < keys[j].position - 1e-6) --j;
      if (j <= i) break;
      std::swap(keys[i], keys[j]);
      ++i;
      --j;
    }
    // Keys from i up belong right of the pivot, so it settles at i.
    std::swap(keys[i], keys[last]);
    // The smaller side recursively, the larger in this loop: the depth stays logarithmic.
    if (i - first < last - i) {
      sortGradientKeys(keys, first, i - 1);
      first = i + 1;
    } else {
      sortGradientKeys(keys, i + 1, last);
      last = i - 1;
    }
  }
}

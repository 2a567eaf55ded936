/*
 * Orders shared strings by their bytes and sorts a range of them in place, with sortStrings
 * relying on compareSortStrings for all its decisions.
 */
#include "plugin/sort_strings.h"

#include <utility>

namespace zedx {

int compareSortStrings(const ZUtils::RefString& a, const ZUtils::RefString& b) {
  const char* x = a.c_str();
  const char* y = b.c_str();
  // Two nulls give 0 - 0, equal; a null against a text gives 0 - 1, so it sorts first.
  if (!x || !y) return (x ? 1 : 0) - (y ? 1 : 0);
  for (;; ++x, ++y) {
    auto cx = static_cast<signed char>(*x), cy = static_cast<signed char>(*y);
    if (cx != cy) return cx < cy ? -1 : 1;
    if (!cx) return 0;
  }
}

void sortStrings(ZUtils::RefString* items, int first, int last) {
  // Quicksort around the middle element, recursing into the smaller part; ranges of
  // fewer than ten are finished by selection.
  while (last - first + 1 >= 10) {
    // A copy, since the swaps below may move the middle element.
    ZUtils::RefString pivot = items[first + (last - first) / 2];
    int i = first, j = last;
    while (i <= j) {
      while (compareSortStrings(items[i], pivot) < 0) ++i;
      while (compareSortStrings(items[j], pivot) > 0) --j;
      if (i <= j) std::swap(items[i++], items[j--]);
    }
    // Looping on the larger part keeps the recursion depth logarithmic even when the splits are
    // uneven.
    if (j - first < last - i) {
      sortStrings(items, first, j);
      first = i;
    } else {
      sortStrings(items, i, last);
      last = j;
    }
  }
  for (int pos = first; pos < last; ++pos) {
    int best = pos;
    for (int k = pos + 1; k <= last; ++k)
      if (compareSortStrings(items[k], items[best]) < 0) best = k;
    if (best != pos) std::swap(items[pos], items[best]);
  }
}

}  // namespace zedx

/*
 * Keeps a heap's free space as a sorted list of ranges: carving shortens or removes the longest
 * one, and giving back merges neighbours. Both paths update freeBytes and largest along with the
 * list, so the manager can pick a heap or spot a wholly free one without scanning. No lock is
 * taken here; the manager calls in under its own.
 */
#include "renderer/gpu/gpu_heap.h"

#include <algorithm>
#include <cstring>

namespace zedx {
namespace {

void removeAt(ZE::Table<GpuRange, 0>& ranges, int i) {
  int n = ranges.count();
  std::memmove(&ranges[i], &ranges[i + 1], sizeof(GpuRange) * size_t(n - i - 1));
  ranges.setCount(n - 1);
}

void insertAt(ZE::Table<GpuRange, 0>& ranges, int i, GpuRange range) {
  int n = ranges.count();
  ranges.setCount(n + 1);
  std::memmove(&ranges[i + 1], &ranges[i], sizeof(GpuRange) * size_t(n - i));
  ranges[i] = range;
}

}  // namespace

GpuRange GpuHeap::carve(uint64_t bytes) {
  if (bytes < 1 || largest < bytes) return {};
  int chosen = -1;
  uint64_t others = 0;
  for (int i = 0; i < freeRanges.count(); ++i) {
    uint64_t length = freeRanges[i].length();
    // Later ranges of the same length fall through to others, so a tie keeps largest correct after
    // the carve.
    if (chosen < 0 && length == largest)
      chosen = i;
    else
      others = std::max(others, length);
  }
  if (chosen < 0) return {};
  GpuRange& r = freeRanges[chosen];
  GpuRange taken;
  if (r.length() > bytes) {
    taken = {r.start, r.start + bytes};
    r.start += bytes;
    // With free lengths of 192 and 128 KiB, carving 128 KiB leaves 64 KiB here, so largest becomes
    // 128 KiB from others.
    largest = std::max(others, r.length());
  } else {
    taken = r;
    removeAt(freeRanges, chosen);
    largest = others;
  }
  freeBytes -= bytes;
  return taken;
}

void GpuHeap::giveBack(GpuRange range) {
  const uint64_t s = range.start, e = range.end;
  int i = 0;
  for (; i < freeRanges.count(); ++i) {
    GpuRange& r = freeRanges[i];
    if (r.end == s) {
      r.end = e;
      // The returned range may close a gap: [0, 64K) and [128K, 192K) with [64K, 128K) back become
      // one range.
      if (i + 1 < freeRanges.count() && freeRanges[i + 1].start == e) {
        r.end = freeRanges[i + 1].end;
        removeAt(freeRanges, i + 1);
      }
      largest = std::max(largest, freeRanges[i].length());
      break;
    }
    if (r.start == e) {
      r.start = s;
      largest = std::max(largest, r.length());
      break;
    }
    if (e < r.start) {
      insertAt(freeRanges, i, range);
      largest = std::max(largest, e - s);
      break;
    }
  }
  if (i == freeRanges.count()) {
    freeRanges.append(range);
    largest = std::max(largest, e - s);
  }
  freeBytes += e - s;
}

}  // namespace zedx

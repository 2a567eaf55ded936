/*
 * Builds two integer tables on the CPU: the 343 cells with offsets from -3 to 3 per axis, nearest
 * first, and the leading primes, found with a sieve whose size is estimated from the count wanted.
 */
#include "renderer/scene/scene_tables_static.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zedx {

void buildClosestNeighboursTable(ZE::Table<int32_t, 0>& out) {
  struct Cell {
    int dx, dy, dz, m, r;
  };
  std::vector<Cell> cells;
  for (int dx = -3; dx <= 3; ++dx)
    for (int dy = -3; dy <= 3; ++dy)
      for (int dz = -3; dz <= 3; ++dz) {
        int m = 0;
        for (int d : {dx, dy, dz}) {
          // Offsets -1, 0 and 1 touch the unit cell and leave no gap; (3, 2, 0) gives m = 4 + 1 +
          // 0 = 5.
          const int gap = std::max(std::abs(d) - 1, 0);
          m += gap * gap;
        }
        cells.push_back({dx, dy, dz, m, dx * dx + dy * dy + dz * dz});
      }
  // Ties in m and r fall through to the offsets, so the order is total and the same on every run.
  std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
    return std::array{a.m, a.r, a.dx, a.dy, a.dz} < std::array{b.m, b.r, b.dx, b.dy, b.dz};
  });
  out.setCount(int(cells.size()) * 4, true);
  for (size_t i = 0; i < cells.size(); ++i) {
    out[int(i) * 4] = cells[i].dx;
    out[int(i) * 4 + 1] = cells[i].dy;
    out[int(i) * 4 + 2] = cells[i].dz;
    out[int(i) * 4 + 3] = cells[i].m;
  }
}

int haltonSieveLimit(int count) {
  const double n = count;
  return int(std::floor(n * (std::log(n) + std::log(std::log(n))))) + 100;
}

void buildHaltonPrimes(int count, ZE::Table<int32_t, 0>& out) {
  const int limit = haltonSieveLimit(count);
  std::vector<bool> composite(size_t(limit), false);
  out.setCount(0);
  for (int i = 2; i < limit && out.count() < count; ++i) {
    if (composite[size_t(i)]) continue;
    out.append(i);
    for (int64_t j = int64_t(i) * i; j < limit; j += i) composite[size_t(j)] = true;
  }
}

}  // namespace zedx

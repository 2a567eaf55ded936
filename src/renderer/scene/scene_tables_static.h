#pragma once
// Fixed tables the scene uploads to every device: the cells around a unit cell sorted by
// distance ("Closest Neighbours Cubes") and the primes of the Halton sampler.

#include <cstdint>

#include "foundation/table.h"

namespace zedx {

// 343 entries of (dx, dy, dz, m): 1372 words.
void buildClosestNeighboursTable(ZE::Table<int32_t, 0>& out);
// The first `count` primes, from a sieve over [2, limit); limit 4120 for 500.
void buildHaltonPrimes(int count, ZE::Table<int32_t, 0>& out);
int haltonSieveLimit(int count);

}  // namespace zedx

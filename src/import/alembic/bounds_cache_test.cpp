/*
 * Tests of the box cache: fixed hash values, the agreement of zeroes and NaN in the hash, growth
 * at the load limit, and lookups with signed zero and NaN keys. Each cache is local to its test,
 * so no state passes between them.
 */
#include "import/alembic/bounds_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using ZUtils::BoundsCache;
using ZUtils::farmHash64;
using ZUtils::hashBoundsKey;

TEST(BoundsCacheHash, FarmHashOfFourAndEightBytesIsTheFingerprint) {
  // The published 0-to-16-byte hash, worked out independently of the library.
  const double t = 1.0 / 24;
  const float s = 0.04f;
  EXPECT_EQ(farmHash64(&t, sizeof t), 0xb96086115d281ab8ull);
  EXPECT_EQ(farmHash64(&s, sizeof s), 0x69fe9a515fdf287dull);
  EXPECT_EQ(hashBoundsKey(1.0 / 24, 1.0f / 24), 0xe3f42ac5u);
}

TEST(BoundsCacheHash, ZeroesAndNaNHashAlike) {
  EXPECT_EQ(hashBoundsKey(0.0, 0.04f), hashBoundsKey(-0.0, 0.04f));
  EXPECT_EQ(hashBoundsKey(std::nan(""), 0.04f), hashBoundsKey(0.0, 0.04f));
  EXPECT_EQ(hashBoundsKey(1.0, -0.0f), hashBoundsKey(1.0, 0.0f));
}

ZUtils::MeshBox boxAt(float x) {
  ZUtils::MeshBox b;
  b.min[0] = b.max[0] = x;
  return b;
}

TEST(BoundsCache, GrowsPastALoadOfPointEightAndKeepsEveryKey) {
  struct Case {
    int keys;
    // With 13 keys the last insert saw 12 / 16 = 0.75 and stayed at 16 slots; the 14th sees 13 /
    // 16 = 0.8125 and doubles to 32.
    std::size_t slots;
  } cases[] = {{12, 16}, {13, 16}, {14, 32}};
  for (const Case& c : cases) {
    BoundsCache cache;
    for (int i = 0; i < c.keys; ++i) cache.insert(i * 0.5, 0.04f, boxAt(static_cast<float>(i)));
    EXPECT_EQ(cache.slotCount(), c.slots) << c.keys;
    // Looking up every key after the growth shows that rehashing lost none and kept each box with
    // its key.
    for (int i = 0; i < c.keys; ++i) {
      ZUtils::MeshBox b;
      ASSERT_TRUE(cache.find(i * 0.5, 0.04f, &b)) << i;
      EXPECT_EQ(b.min[0], static_cast<float>(i));
    }
  }
}

TEST(BoundsCache, MinusZeroFindsZeroAndNaNIsNeverStored) {
  BoundsCache cache;
  cache.insert(0.0, 0.04f, boxAt(1));
  ZUtils::MeshBox b;
  EXPECT_TRUE(cache.find(-0.0, 0.04f, &b));
  // The time matches but the interval differs, so both parts must take part in the comparison.
  EXPECT_FALSE(cache.find(0.0, 0.05f, &b));
  for (int i = 0; i < 100; ++i) cache.insert(std::nan(""), 0.04f, boxAt(2));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.find(std::nan(""), 0.04f, &b));
}

}  // namespace

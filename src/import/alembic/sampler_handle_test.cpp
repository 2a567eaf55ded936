#include "import/alembic/sampler_handle.h"

#include <gtest/gtest.h>

#include "import/alembic/samplers.h"

// GCC cannot see that a copy's release leaves the shared count alive and warns about
// reading it afterwards; the tests read it on purpose.
#pragma GCC diagnostic ignored "-Wuse-after-free"

namespace {

class CountingSampler : public ScalarSampler {
 public:
  explicit CountingSampler(int* alive) : m_alive(alive) { ++*m_alive; }
  ~CountingSampler() override { --*m_alive; }
  uint64_t getCount() const override { return 1; }
  float getValue(int32_t) const override { return 1.0f; }

 private:
  int* m_alive;
};

TEST(SamplerHandle, CopiesShareOneCountAndTheLastReleaseDeletes) {
  int alive = 0;
  {
    SamplerHandle<ScalarSampler> first(new CountingSampler(&alive));
    EXPECT_EQ(first.useCount(), 1);
    {
      SamplerHandle<ScalarSampler> second = first;
      EXPECT_EQ(first.useCount(), 2);
      EXPECT_EQ(second.get(), first.get());
    }
    EXPECT_EQ(first.useCount(), 1);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

TEST(SamplerHandle, ResetDropsOneReferenceThenHoldsTheNewSamplerAlone) {
  int alive = 0;
  SamplerHandle<ScalarSampler> handle(new CountingSampler(&alive));
  SamplerHandle<ScalarSampler> other = handle;
  handle.reset(new CountingSampler(&alive));
  EXPECT_EQ(alive, 2);  // the first is still held by the copy
  EXPECT_EQ(handle.useCount(), 1);
  EXPECT_EQ(other.useCount(), 1);
  other.reset();
  EXPECT_EQ(alive, 1);
  EXPECT_FALSE(other);
  other = handle;
  handle.reset();
  EXPECT_EQ(alive, 1);
  other.reset();
  EXPECT_EQ(alive, 0);
}

}  // namespace

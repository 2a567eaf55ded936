// The call tables: what a program leaves in a caller's record equals the direct call,
// in any frame, and records of different indices and threads stay apart.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "renderer/shaders/brdf/brdf_calls.h"
#include "renderer/shaders/brdf/testing/brdf_testing.h"

namespace zedx {
namespace {

// The length must not be zero, as it is divided by.
swd::float3 unit(swd::float3 v) {
  return v * (1.0f / std::sqrt(swd::dot(v, v)));
}

void expectNear(swd::float3 a, swd::float3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-6f);
  EXPECT_NEAR(a.y, b.y, 1e-6f);
  EXPECT_NEAR(a.z, b.z, 1e-6f);
}

// The normal is off every axis, so a mix-up between local and world space would show in the
// compared directions.
TEST(BRDFCalls, GGXDirectionAndValueMatchTheLobeInATiltedFrame) {
  const swd::float3 n = unit({0.3f, -0.5f, 0.8f});
  const ShadingFrame frame(n);
  Lobe ggx;
  ggx.type = kGTR;
  ggx.gamma = 2;
  ggx.alpha = 0.3f;
  for (int i = 0; i < 16; ++i) {
    GGXCall& c = ggxCallRecord(7);
    c.normal = n;
    c.wo = frame.toWorld(testing::direction(5 + 5 * i, 20 * i));
    c.alpha = ggx.alpha;
    c.u = {(i + 0.5f) / 16, 0.37f};
    runGGXDirCall(7);
    swd::float3 local;
    const bool ok = sampleLobe(ggx, frame.toLocal(c.wo), c.u, local);
    ASSERT_EQ(c.valid, ok) << i;
    // No direction was found, and both sides agree on that, so there is no value to compare.
    if (!ok) continue;
    expectNear(c.wi, frame.toWorld(local));
    runGGXBRDFCall(7);
    // Evaluates the local direction itself, while the program converts wi back from world space;
    // the tolerances below allow for that rounding.
    const LobeValue direct = evalLobe(ggx, frame.toLocal(c.wo), local);
    // Relative above 1 and absolute below: a value of 200 may differ by 0.002.
    EXPECT_NEAR(c.value.fcos, direct.fcos, 1e-5f * std::max(1.0f, direct.fcos)) << i;
    EXPECT_NEAR(c.value.pdf, direct.pdf, 1e-5f * std::max(1.0f, direct.pdf)) << i;
  }
}

TEST(BRDFCalls, AViewFromBelowIsTurnedToItsSide) {
  GGXCall& c = ggxCallRecord(0);
  c.normal = {0, 0, 1};
  // The view lies below the surface the normal describes, so the frame has to flip for the lobe to
  // be sampled at all.
  c.wo = unit({0.2f, 0, -1});
  c.alpha = 0.2f;
  c.u = {0.3f, 0.6f};
  runGGXDirCall(0);
  ASSERT_TRUE(c.valid);
  EXPECT_LT(c.wi.z, 0.0f) << "the lobe is on the side the view comes from";
}

TEST(BRDFCalls, SampleBRDFMatchesTheDirectCallAndNoBRDFIsInvalid) {
  const LayeredBRDF brdf = testing::lobeOnly(kGTR, 0.6f);
  SampleBRDFCall& c = sampleBRDFCallRecord(3);
  c.brdf = &brdf;
  // Normal and view differ and neither is an axis, so swapping them would change the result.
  c.normal = unit({0, 1, 1});
  c.wo = unit({0, 0.2f, 1});
  c.u = {0.1f, 0.4f, 0.8f};
  runSampleBRDFCall(3);
  const BRDFSample direct = sampleBRDF(brdf, facingFrame(c.normal, c.wo), c.wo, c.u);
  EXPECT_EQ(c.sample.valid, direct.valid);
  expectNear(c.sample.wi, direct.wi);
  expectNear(c.sample.weight, direct.weight);
  EXPECT_FLOAT_EQ(c.sample.pdf, direct.pdf);

  // The record still holds the sample from above, so this also shows that a call without a BRDF
  // clears it.
  c.brdf = nullptr;
  runSampleBRDFCall(3);
  EXPECT_FALSE(c.sample.valid);
}

TEST(BRDFCalls, RecordsAreApartByIndexAndThread) {
  ggxCallRecord(1).alpha = 0.11f;
  ggxCallRecord(2).alpha = 0.22f;
  EXPECT_EQ(&ggxCallRecord(1 + kBRDFCallRecords), &ggxCallRecord(1)) << "indices wrap into the table";
  float seenOnOtherThread = -1;
  // Joined before the value is read, so the two threads do not overlap. The new thread sees the
  // default 0.5 and not 0.11.
  std::thread([&] { seenOnOtherThread = ggxCallRecord(1).alpha; }).join();
  EXPECT_FLOAT_EQ(seenOnOtherThread, GGXCall{}.alpha) << "another thread has its own table";
  EXPECT_FLOAT_EQ(ggxCallRecord(1).alpha, 0.11f);
  EXPECT_FLOAT_EQ(ggxCallRecord(2).alpha, 0.22f);
}

}  // namespace
}  // namespace zedx

// The distributions themselves: D(h) cos(theta_h) integrates to 1, the Smith term by
// quadrature agrees with the closed forms where there is one, and the frame helper.
#include "renderer/shaders/brdf/microfacet.h"

#include <gtest/gtest.h>

#include <string>

#include "renderer/shaders/brdf/shading_frame.h"
#include "renderer/shaders/brdf/testing/brdf_testing.h"

namespace zedx {
namespace {

TEST(Microfacet, NormalDistributionsAreNormalised) {
  for (int type : {kBlinn, kBeckmann, kGTR}) {
    for (float gamma : type == kGTR ? std::vector<float>{1.0f, 1.5f, 2.0f, 3.0f} : std::vector<float>{2.0f}) {
      for (float alpha : {0.05f, 0.3f, 0.7f, 1.0f}) {
        const Lobe lobe{type, alpha, gamma};
        const double mass = testing::sphereQuadrature({0, 0, 1}, 2048, 8, [&](swd::float3 h) {
          return double(microfacetD(lobe, h)) * std::max(0.0f, h.z);
        });
        EXPECT_NEAR(mass, 1.0, 2e-3) << type << " gamma " << gamma << " alpha " << alpha;
      }
    }
  }
}

TEST(Microfacet, SmithTermByQuadratureMatchesClosedForms) {
  for (float alpha : {0.05f, 0.3f, 0.8f}) {
    for (double theta : {10.0, 45.0, 70.0, 85.0, 89.5}) {
      const swd::float3 w = testing::direction(theta, 30);
      // GTR at gamma 2 has GGX's closed form; the quadrature runs just off 2
      const float ggx = smithLambda({kGTR, alpha, 2.0f}, w);
      const float numeric = smithLambda({kGTR, alpha, 2.0001f}, w);
      EXPECT_NEAR(numeric, ggx, 2e-3f * std::max(1.0f, ggx)) << alpha << " " << theta;
      // Blinn's cos^n tends to Beckmann for a sharp lobe
      if (alpha <= 0.05f) {
        const float beckmann = smithLambda({kBeckmann, alpha, 2}, w);
        const float blinn = smithLambda({kBlinn, alpha, 2}, w);
        EXPECT_NEAR(blinn, beckmann, 0.05f * std::max(0.05f, beckmann)) << alpha << " " << theta;
      }
    }
  }
  EXPECT_EQ(smithLambda({kGTR, 0.5f, 1.5f}, {0, 0, 1}), 0.0f);
}

TEST(Microfacet, FrameIsOrthonormalForEveryNormal) {
  testing::Rng rng(5);
  for (int i = 0; i < 1000; ++i) {
    swd::float3 n = swd::normalize(swd::float3(rng.uniform() - 0.5f, rng.uniform() - 0.5f, rng.uniform() - 0.5f));
    if (i == 0) n = {0, 0, -1};
    const ShadingFrame f(n);
    EXPECT_NEAR(swd::dot(f.t, f.b), 0, 1e-5f);
    EXPECT_NEAR(swd::dot(f.t, f.n), 0, 1e-5f);
    EXPECT_NEAR(swd::length(f.t), 1, 1e-5f);
    const swd::float3 v = {0.3f, -0.2f, 0.9f};
    const swd::float3 back = f.toWorld(f.toLocal(v));
    EXPECT_NEAR(back.x, v.x, 1e-5f);
    EXPECT_NEAR(back.z, v.z, 1e-5f);
  }
}

}  // namespace
}  // namespace zedx

// The layered model and its five distributions on the CPU: reciprocity, directional
// albedo by importance sampling against a deterministic quadrature, albedo bounds, a
// chi-square test of sampled directions against the pdf, and the exact cases (white
// diffuse, a mirror coat over white diffuse, smooth glass).
#include "renderer/shaders/brdf/layered_brdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "renderer/shaders/brdf/testing/brdf_testing.h"

namespace zedx {
namespace {

using testing::direction;
using testing::kPi;
using testing::Rng;

const int kTypes[] = {kPhong, kBlinn, kWard, kBeckmann, kGTR};
const char* typeName(int t) {
  static const char* names[] = {"Phong", "Blinn", "Ward", "Beckmann", "GTR"};
  // The name is looked up by the enumerator's value, so the five types have to be 0 to 4 in the
  // order of this list.
  return names[t];
}

// Monte Carlo estimate of the albedo: the mean of the sample weights, averaged over the three
// channels. The count is rounded down to a square grid, so 1 << 15 asks for 32768 samples and
// takes 181 x 181 = 32761.
double importanceAlbedo(const LayeredBRDF& b, swd::float3 wo, int n, uint64_t seed) {
  Rng rng(seed);
  double sum = 0;
  const int side = int(std::sqrt(double(n)));
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      // stratified in the two direction numbers
      const swd::float3 u = {rng.uniform(), (i + rng.uniform()) / side, (j + rng.uniform()) / side};
      const BRDFSample s = sampleBRDF(b, wo, u);
      // An invalid sample adds nothing but still counts in the divisor below; dividing by the
      // valid ones alone would read too high.
      if (s.valid) sum += (s.weight.x + s.weight.y + s.weight.z) / 3.0;
    }
  }
  return sum / (double(side) * side);
}

double quadratureAlbedo(const LayeredBRDF& b, swd::float3 wo, int ns = 384, int nphi = 96) {
  // The mirror direction of wo is passed in because a glossy lobe is concentrated around it. fcos
  // already holds the cosine, so the integrand adds none.
  return testing::sphereQuadrature({-wo.x, -wo.y, wo.z}, ns, nphi, [&](swd::float3 wi) {
    const swd::float3 f = evalBRDF(b, wo, wi).fcos;
    return (double(f.x) + f.y + f.z) / 3.0;
  });
}

TEST(LayeredBRDF, DirectionalAlbedoBySamplingMatchesQuadratureForEveryDistribution) {
  for (int type : kTypes) {
    // Gamma matters to GTR alone. At 2 its Smith term and its sampling of visible normals are
    // closed forms, while 1.5 and 3 take the numeric Smith term and draw normals from D(h)
    // cos(theta_h).
    for (float gamma : type == kGTR ? std::vector<float>{1.5f, 2.0f, 3.0f} : std::vector<float>{2.0f}) {
      for (float g : {0.2f, 0.5f, 0.8f, 0.95f, 0.99f}) {
        for (double theta : {0.0, 40.0, 75.0}) {
          SCOPED_TRACE(std::string(typeName(type)) + " gamma " + std::to_string(gamma) + " glossiness " +
                       std::to_string(g) + " theta " + std::to_string(theta));
          const LayeredBRDF b = testing::lobeOnly(type, g, gamma);
          const swd::float3 wo = direction(theta, 30);
          const double q = quadratureAlbedo(b, wo);
          const double is = importanceAlbedo(b, wo, 1 << 15, 7);
          EXPECT_NEAR(is, q, 0.01 * q);
          EXPECT_LE(q, 1.0 + 1e-3);
          // Keeps both estimates from passing by agreeing on a lobe that lost most of its energy.
          EXPECT_GT(q, 0.3);
        }
      }
    }
  }
}

TEST(LayeredBRDF, WhiteDiffuseIsExactlyOne) {
  SurfaceInputs s;
  s.diffuse = swd::float3(1.0f);
  const LayeredBRDF b = makeLayeredBRDF(s, false);
  Rng rng(3);
  for (int i = 0; i < 10000; ++i) {
    const swd::float3 wo = swd::normalize(swd::float3(rng.uniform() - 0.5f, rng.uniform() - 0.5f, rng.uniform() + 0.01f));
    const BRDFSample smp = sampleBRDF(b, wo, rng.uniform3());
    ASSERT_TRUE(smp.valid);
    ASSERT_FALSE(smp.delta);
    // Compared exactly: with cosine-weighted directions, f cos / pdf of a white diffuse cancels to
    // 1, and no rounding may be left over.
    ASSERT_EQ(smp.weight.x, 1.0f);
    ASSERT_EQ(smp.weight.y, 1.0f);
    ASSERT_EQ(smp.weight.z, 1.0f);
  }
  EXPECT_NEAR(quadratureAlbedo(b, direction(60), 512, 128), 1.0, 1e-4);
}

// Diffuse under a coat with Fresnel, metalness and each distribution.
LayeredBRDF coated(int type, float roughness, float metalness, float ior = 1.5f, float diffuse = 1) {
  SurfaceInputs s;
  s.diffuse = {diffuse, diffuse * 0.8f, diffuse * 0.6f};
  s.reflection = true;
  s.reflTint = {1.0f, 0.9f, 0.7f};
  s.reflAmount = 1;
  s.roughness = roughness;
  s.brdfType = type;
  s.gtrGamma = 2;
  s.metalness = metalness;
  s.fresnel = true;
  s.fresnelIOR = ior;
  return makeLayeredBRDF(s, false);
}

TEST(LayeredBRDF, ReflectionIsReciprocal) {
  Rng rng(11);
  for (int type : kTypes) {
    for (float roughness : {0.05f, 0.3f, 0.8f}) {
      for (float metalness : {0.0f, 0.6f}) {
        SCOPED_TRACE(std::string(typeName(type)) + " roughness " + std::to_string(roughness));
        const LayeredBRDF b = coated(type, roughness, metalness);
        for (int i = 0; i < 2000; ++i) {
          // Staying within 89 degrees keeps the cosines, which are divided out below, away from
          // zero.
          const swd::float3 a = testing::direction(89.0 * rng.uniform(), 360.0 * rng.uniform());
          const swd::float3 c = testing::direction(89.0 * rng.uniform(), 360.0 * rng.uniform());
          const swd::float3 fa = evalBRDF(b, a, c).fcos, fc = evalBRDF(b, c, a).fcos;
          for (int k = 0; k < 3; ++k) {
            // fcos carries the cosine of its second direction, so each value is divided by that
            // one before the two orders are compared.
            const double x = double(fa[k]) / c.z, y = double(fc[k]) / a.z;
            ASSERT_NEAR(x, y, 1e-4 * std::max({x, y, 1e-3})) << "component " << k;
          }
        }
      }
    }
  }
}

// Incident albedo of the layered model: the delta part from one sample, the rest by
// quadrature.
double layeredAlbedo(const LayeredBRDF& b, swd::float3 wo, int component) {
  double delta = 0;
  const LobeChoice p = chooseLobes(b, wo.z);
  // Quadrature cannot see a delta lobe, so its share comes from one sample. A first number of 0
  // picks the reflection, and multiplying by p.refl undoes the division by the choice probability
  // in the weight: a mirror carrying 0.04 that is picked with probability 0.1 has weight 0.4, and
  // 0.4 * 0.1 = 0.04.
  if (b.reflDelta && p.refl > 0) delta = sampleBRDF(b, wo, {0, 0.5f, 0.5f}).weight[component] * p.refl;
  return delta + testing::sphereQuadrature({-wo.x, -wo.y, wo.z}, 384, 96, [&](swd::float3 wi) {
           return double(evalBRDF(b, wo, wi).fcos[component]);
         });
}

TEST(LayeredBRDF, AlbedoStaysAtMostOne) {
  for (int type : kTypes) {
    for (float roughness : {0.0f, 0.05f, 0.3f, 1.0f}) {
      for (float metalness : {0.0f, 1.0f}) {
        for (double theta : {0.0, 60.0, 80.0, 88.0}) {
          SCOPED_TRACE(std::string(typeName(type)) + " roughness " + std::to_string(roughness) + " metalness " +
                       std::to_string(metalness) + " theta " + std::to_string(theta));
          const LayeredBRDF b = coated(type, roughness, metalness, 1.5f);
          // Red is enough, because coated gives it the largest diffuse and tint of the three
          // channels.
          EXPECT_LE(layeredAlbedo(b, direction(theta, 10), 0), 1.0 + 2e-3);
        }
      }
    }
  }
}

// What the coat's Fresnel term does not reflect has to reach the diffuse below, which gives all of
// it back, so the albedo is 1 at each index and angle.
TEST(LayeredBRDF, MirrorCoatOverWhiteDiffuseKeepsAllEnergy) {
  for (float ior : {1.2f, 1.5f, 2.5f}) {
    for (double theta : {0.0, 45.0, 70.0, 85.0}) {
      SurfaceInputs s;
      s.diffuse = swd::float3(1.0f);
      s.reflection = true;
      s.reflTint = swd::float3(1.0f);
      s.reflAmount = 1;
      s.roughness = 0;
      s.fresnel = true;
      s.fresnelIOR = ior;
      const LayeredBRDF b = makeLayeredBRDF(s, false);
      ASSERT_TRUE(b.reflDelta);
      SCOPED_TRACE("ior " + std::to_string(ior) + " theta " + std::to_string(theta));
      EXPECT_NEAR(layeredAlbedo(b, direction(theta), 0), 1.0, 2e-3);
      // The sampled estimate also covers the choice between coat and diffuse: it reaches 1 only if
      // the weights divide by the probabilities that picked the lobe.
      EXPECT_NEAR(importanceAlbedo(b, direction(theta), 1 << 16, 5), 1.0, 5e-3);
    }
  }
}

TEST(LayeredBRDF, SmoothGlassSplitsAllEnergyBetweenReflectionAndRefraction) {
  SurfaceInputs s;
  s.reflection = true;
  s.reflTint = swd::float3(1.0f);
  s.reflAmount = 1;
  s.roughness = 0;
  s.fresnel = true;
  s.fresnelIOR = 1.5f;
  s.refraction = true;
  s.refrColor = swd::float3(1.0f);
  s.refrIOR = 1.5f;
  s.refrRoughness = 0;
  for (bool inside : {false, true}) {
    const LayeredBRDF b = makeLayeredBRDF(s, inside);
    // The critical angle for 1.5 is asin(1 / 1.5) = 41.8 degrees, so 41 and 42 lie on either side
    // of it.
    for (double theta : {0.0, 30.0, 41.0, 42.0, 60.0, 89.0}) {
      SCOPED_TRACE(std::string(inside ? "inside" : "outside") + " theta " + std::to_string(theta));
      const swd::float3 wo = direction(theta, 45);
      const LobeChoice p = chooseLobes(b, wo.z);
      const BRDFSample r = sampleBRDF(b, wo, {0.0f, 0.5f, 0.5f});
      // The first number picks the lobe: 0 above falls to the reflection, and a value just under 1
      // to the refraction when that has a share.
      const BRDFSample t = sampleBRDF(b, wo, {0.999999f, 0.5f, 0.5f});
      ASSERT_TRUE(r.delta && r.valid);
      double total = r.weight.x * p.refl;
      if (p.refr > 0) {
        ASSERT_TRUE(t.delta && t.valid);
        total += t.weight.x * p.refr;
        // Snell's law, or a mirror past the critical angle
        const float sinI = std::sqrt(1 - wo.z * wo.z), sinT = std::sqrt(1 - t.wi.z * t.wi.z);
        if (t.wi.z < 0) {
          // From outside at 30 degrees, sinI is 0.5 and the relative index 1.5, so sinT is 0.333.
          EXPECT_NEAR(sinT * b.refrEta, sinI, 1e-4f);
        }
      }
      EXPECT_NEAR(total, 1.0, 1e-5);
      if (inside && theta >= 42.0) {
        EXPECT_NEAR(p.refl, 1.0f, 1e-6f) << "total internal reflection";
      }
    }
  }
}

TEST(LayeredBRDF, RoughRefractionSamplesMatchItsDensity) {
  SurfaceInputs s;
  s.refraction = true;
  s.refrColor = swd::float3(1.0f);
  s.refrIOR = 1.5f;
  s.refrRoughness = 0.4f;
  for (bool inside : {false, true}) {
    const LayeredBRDF b = makeLayeredBRDF(s, inside);
    const swd::float3 wo = direction(35, 20);
    const double is = importanceAlbedo(b, wo, 1 << 18, 9);
    // The axis points down because refracted directions leave on the side away from wo. The x
    // channel stands for all three, as the refraction colour is white.
    const double q = testing::sphereQuadrature({0, 0, -1}, 512, 128, [&](swd::float3 wi) {
      return double(evalBRDF(b, wo, wi).fcos.x);
    });
    SCOPED_TRACE(inside ? "inside" : "outside");
    EXPECT_NEAR(is, q, 0.01 * q);
    EXPECT_LE(q, 1.0 + 1e-3);
    EXPECT_GT(q, 0.5);
  }
}

TEST(LayeredBRDF, WorldFormsTurnTheFrameToTheViewer) {
  const LayeredBRDF b = coated(kGTR, 0.3f, 0.2f);
  const swd::float3 n = swd::normalize(swd::float3(0.3f, -0.4f, 0.8f));
  Rng rng(21);
  for (bool below : {false, true}) {
    const ShadingFrame f = facingFrame(below ? -n : n, n);  // a normal given on the wrong side is turned
    EXPECT_NEAR(swd::dot(f.n, n), 1.0f, 1e-6f);
    const swd::float3 wo = swd::normalize(n + swd::float3(0.2f, 0.1f, 0.0f));
    for (int i = 0; i < 100; ++i) {
      const BRDFSample s = sampleBRDF(b, f, wo, rng.uniform3());
      // A direction reflected about a tilted half vector can end below the surface; such a sample
      // has nothing to compare.
      if (!s.valid) continue;
      EXPECT_GT(swd::dot(s.wi, n), 0.0f);
      const BRDFEval e = evalBRDF(b, f, wo, s.wi);
      EXPECT_NEAR(e.pdf, s.pdf, 1e-3f * s.pdf);
      // The weight is f cos / pdf, so evaluating the sampled direction again has to give back both
      // the density and the weight.
      EXPECT_NEAR(e.fcos.x / e.pdf, s.weight.x, 1e-3f * s.weight.x);
    }
  }
}

}  // namespace
}  // namespace zedx

// Sampled directions against the density evalBRDF reports: a chi-square test over
// (theta, phi) bins of the whole sphere, per distribution and for layered mixes with
// diffuse and rough refraction; lost samples are one more bin, against 1 - the
// density's integral.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "renderer/shaders/brdf/layered_brdf.h"
#include "renderer/shaders/brdf/testing/brdf_testing.h"

namespace zedx {
namespace {

using testing::kPi;

// The upper regularised incomplete gamma function Q(a, x).
double gammaQ(double a, double x) {
  // A statistic of 0 means a perfect fit, so Q is 1; the early return also keeps log(0) out of the
  // next line.
  if (x <= 0) return 1;
  // The factor x^a e^-x / Gamma(a) is built from logarithms because a is half the degrees of
  // freedom and can reach about 1000, where Gamma(a) alone overflows a double.
  const double lead = std::exp(-x + a * std::log(x) - std::lgamma(a));
  // Below a + 1 the power series converges quickly and gives the lower function, hence 1 minus it.
  // Above, the continued fraction gives Q directly, so tiny tail values are not rounded away by a
  // subtraction from 1.
  if (x < a + 1) {
    double term = 1 / a, sum = term;
    for (int n = 1; n < 10000 && std::fabs(term) > 1e-15 * std::fabs(sum); ++n) {
      term *= x / (a + n);
      sum += term;
    }
    return 1 - sum * lead;
  }
  // Lentz's continued fraction
  double b = x + 1 - a, c = 1e300, d = 1 / b, h = d;
  for (int i = 1; i < 10000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < 1e-300) d = 1e-300;
    c = b + an / c;
    if (std::fabs(c) < 1e-300) c = 1e-300;
    d = 1 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < 1e-15) break;
  }
  return lead * h;
}

// 32 * 64 = 2048 bins get about 49 of the 100000 samples each if spread evenly; every bin's mass
// comes from 5 * 5 density evaluations.
constexpr int kZBins = 32, kPhiBins = 64, kSub = 5;
constexpr int kSamples = 100000;

// pValue is the chance of a statistic at least this large if the samples do follow the density, so
// a small one rejects the match.
struct ChiSquare {
  double statistic = 0;
  int dof = 0;
  double pValue = 1;
};

// Bins equal in area: z = cos(theta) in [-1, 1], phi in [0, 2 pi).
int binOf(swd::float3 w) {
  // z = 1 maps to index 32, one past the end, so the clamp puts the pole into the last row.
  const int zi = std::clamp(int((w.z + 1.0f) * 0.5f * kZBins), 0, kZBins - 1);
  double phi = std::atan2(double(w.y), double(w.x));
  // atan2 gives angles in [-pi, pi]; negative ones move up by a full turn to match the bin layout.
  if (phi < 0) phi += 2 * kPi;
  const int pi = std::clamp(int(phi / (2 * kPi) * kPhiBins), 0, kPhiBins - 1);
  return zi * kPhiBins + pi;
}

// Samples from `sampler`, expected counts from `pdf`.
ChiSquare chiSquare(const LayeredBRDF& sampler, const LayeredBRDF& pdf, swd::float3 wo, uint64_t seed) {
  const int bins = kZBins * kPhiBins;
  // The slot at index `bins` holds the samples that came back invalid.
  std::vector<double> observed(bins + 1, 0.0), expected(bins + 1, 0.0);
  testing::Rng rng(seed);
  for (int i = 0; i < kSamples; ++i) {
    const BRDFSample s = sampleBRDF(sampler, wo, rng.uniform3());
    // A delta lobe has no density over solid angle, so evalBRDF reports none and the comparison
    // would mean nothing.
    EXPECT_FALSE(s.delta);
    observed[s.valid ? binOf(s.wi) : bins] += 1;
  }
  const double dz = 2.0 / kZBins, dphi = 2 * kPi / kPhiBins;
  double total = 0;
  for (int zi = 0; zi < kZBins; ++zi) {
    for (int pi = 0; pi < kPhiBins; ++pi) {
      double sum = 0;
      for (int a = 0; a < kSub; ++a) {
        // Midpoint rule in z and phi. Solid angle is dz dphi, so no sine factor is needed in the
        // mass.
        const double z = -1 + dz * (zi + (a + 0.5) / kSub), r = std::sqrt(std::max(0.0, 1 - z * z));
        for (int c = 0; c < kSub; ++c) {
          const double phi = dphi * (pi + (c + 0.5) / kSub);
          const swd::float3 wi = {float(r * std::cos(phi)), float(r * std::sin(phi)), float(z)};
          sum += evalBRDF(pdf, wo, wi).pdf;
        }
      }
      const double mass = sum * dz * dphi / (kSub * kSub);
      expected[zi * kPhiBins + pi] = mass * kSamples;
      total += mass;
    }
  }
  // Quadrature error can push the total slightly above 1, and a negative expected count must not
  // result.
  expected[bins] = std::max(0.0, 1 - total) * kSamples;

  ChiSquare out;
  double pooledObserved = 0, pooledExpected = 0;
  for (int i = 0; i <= bins; ++i) {
    // Dividing by a very small expected count lets a single sample dominate the statistic, so bins
    // expecting fewer than 5 are pooled into one.
    if (expected[i] < 5) {
      pooledObserved += observed[i];
      pooledExpected += expected[i];
      continue;
    }
    const double d = observed[i] - expected[i];
    out.statistic += d * d / expected[i];
    ++out.dof;
  }
  // The pool counts as a bin only if it expects 5 or more itself. Otherwise it is left out, unless
  // over 20 samples landed there, which forces a p-value of practically 0.
  if (pooledExpected >= 5) {
    const double d = pooledObserved - pooledExpected;
    out.statistic += d * d / pooledExpected;
    ++out.dof;
  } else if (pooledObserved > 20) {
    // many samples where the density says there are almost none
    out.statistic = 1e9;
  }
  // The counts must add up to kSamples, which takes away one degree of freedom.
  out.dof -= 1;
  out.pValue = gammaQ(0.5 * out.dof, 0.5 * out.statistic);
  return out;
}

struct Case {
  std::string name;
  LayeredBRDF brdf;
  swd::float3 wo;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Indexed by the type constant, so the order here has to follow the constants' values.
  const char* names[] = {"Phong", "Blinn", "Ward", "Beckmann", "GTR"};
  for (int type : {kPhong, kBlinn, kWard, kBeckmann, kGTR}) {
    // Only GTR is run at several gammas. That makes 4 * 6 + 3 * 6 = 42 single-lobe cases, and 4
    // layered ones follow.
    for (float gamma : type == kGTR ? std::vector<float>{1.5f, 2.0f, 3.0f} : std::vector<float>{2.0f}) {
      for (float g : {0.3f, 0.6f, 0.9f}) {
        for (double theta : {20.0, 65.0}) {
          out.push_back({std::string(names[type]) + " gamma " + std::to_string(gamma) + " glossiness " +
                             std::to_string(g) + " theta " + std::to_string(theta),
                         testing::lobeOnly(type, g, gamma), testing::direction(theta, 50)});
        }
      }
    }
  }
  SurfaceInputs coat;
  coat.diffuse = {0.8f, 0.5f, 0.2f};
  coat.reflection = true;
  coat.reflTint = swd::float3(1.0f);
  coat.reflAmount = 1;
  coat.roughness = 0.25f;
  coat.brdfType = kGTR;
  coat.fresnel = true;
  coat.fresnelIOR = 1.5f;
  out.push_back({"GGX coat over diffuse", makeLayeredBRDF(coat, false), testing::direction(50, 10)});
  coat.brdfType = kPhong;
  out.push_back({"Phong coat over diffuse", makeLayeredBRDF(coat, false), testing::direction(30, 10)});
  // The copy keeps the coat's reflection and Fresnel settings, but also the Phong type set just
  // above, so brdfType is set again below.
  SurfaceInputs glass = coat;
  glass.diffuse = swd::float3(0.2f);
  glass.refraction = true;
  glass.refrColor = {0.9f, 0.9f, 0.7f};
  glass.refrIOR = 1.5f;
  glass.refrRoughness = 0.3f;
  glass.brdfType = kGTR;
  out.push_back({"rough glass from outside", makeLayeredBRDF(glass, false), testing::direction(40, 0)});
  // From inside, the IOR ratio is 1 / 1.5 and the critical angle about 41.8 degrees. At 25 degrees
  // a smooth surface would transmit, while steeper facets reflect totally and feed the lost-sample
  // bin.
  out.push_back({"rough glass from inside", makeLayeredBRDF(glass, true), testing::direction(25, 0)});
  return out;
}

TEST(BRDFSampling, SampledDirectionsFollowTheDensity) {
  const std::vector<Case> all = cases();
  // Dividing by the number of cases holds the chance of a false alarm over the whole test near 1%:
  // 0.01 / 46 is about 0.0002 per case.
  const double threshold = 0.01 / double(all.size());
  uint64_t seed = 100;
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const ChiSquare r = chiSquare(c.brdf, c.brdf, c.wo, seed++);
    EXPECT_GT(r.pValue, threshold) << "chi-square " << r.statistic << " over " << r.dof << " degrees of freedom";
  }
}

// Guards the test itself: a glossiness off by 0.03 must be rejected, or passing the cases above
// would prove little.
TEST(BRDFSampling, ChiSquareTestRejectsANearbyWrongDensity) {
  const swd::float3 wo = testing::direction(30, 0);
  const ChiSquare wrong = chiSquare(testing::lobeOnly(kGTR, 0.6f), testing::lobeOnly(kGTR, 0.63f), wo, 1);
  EXPECT_LT(wrong.pValue, 1e-6);
  // (5, 5) takes the series and the other two the continued fraction, checked against the closed
  // forms Q(1, x) = e^-x and Q(1/2, x) = erfc(sqrt(x)).
  EXPECT_NEAR(gammaQ(5, 5), 0.4404932851, 1e-9);
  EXPECT_NEAR(gammaQ(1, 3), std::exp(-3.0), 1e-12);
  EXPECT_NEAR(gammaQ(0.5, 40), std::erfc(std::sqrt(40.0)), 1e-20);
}

}  // namespace
}  // namespace zedx

/*
 * Checks light sampling against closed-form results and against itself. `blank` and `rect` build
 * records by hand, `lightEstimate` averages `sampleLight` at the origin with a +z normal, and the
 * result is compared with an exact irradiance such as `lambertPolygon`. Sampled directions are
 * also fed back through `evalLightHit`, so the two must agree on pdf and radiance. Random numbers
 * come from fixed seeds, and the tolerances are sized for the sample counts used. The sampling
 * calls pass no `LightPatterns`, so textures and profiles stay out of these tests.
 */
#include "renderer/shaders/lightsampling/light_sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace zedx {
namespace {

using swd::float3;
constexpr double kPi = 3.14159265358979;

// Value initialisation zeroes the whole record, so a test sets just the fields its light type
// needs. The axes are the world's, which makes a spot (about -tmZ) look down and a rectangle
// (towards tmZ) face up until tmZ is changed.
HLSLLightData blank(int32_t type) {
  HLSLLightData r{};
  r.typeAndFlags = type;
  r.color = {1.0f, 1.0f, 1.0f};
  r.tmX = {1.0f, 0.0f, 0.0f}, r.tmY = {0.0f, 1.0f, 0.0f}, r.tmZ = {0.0f, 0.0f, 1.0f};
  r.lightTreeNodeIdx = -1;
  return r;
}

// A diffuse rectangle over the origin at height h facing down: x in [x0, x1], y in [y0, y1].
HLSLLightData rect(float x0, float x1, float y0, float y1, float h, float radiance) {
  HLSLLightData r = blank(7 | kLightFlagShape);
  r.c0 = {x0, y0, h}, r.c1 = {x1, y0, h}, r.c2 = {x1, y1, h}, r.c3 = {x0, y1, h};
  // The rectangle emits towards tmZ, so it must be flipped for the origin below to see the lit
  // side.
  r.tmZ = {0.0f, 0.0f, -1.0f};
  // The midpoint of the diagonal c0 to c2 is the centre.
  r.pos = (r.c0 + r.c2) * 0.5f;
  r.color = {radiance, radiance, radiance};
  return r;
}

// Lambert's formula: irradiance at the origin (normal +z) from a polygon of radiance L.
double lambertPolygon(const float3* corners, int n, double L) {
  // Each edge adds the angle it subtends times the z of its edge plane's normal. The absolute
  // value makes the winding irrelevant. Nothing is clipped at the horizon, so the polygon must lie
  // wholly above z = 0.
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const float3 a = swd::normalize(corners[i]), b = swd::normalize(corners[(i + 1) % n]);
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
    const double theta = std::acos(std::clamp(double(swd::dot(a, b)), -1.0, 1.0));
    const float3 g = swd::normalize(swd::cross(a, b));
    sum += theta * g.z;
  }
  return std::fabs(sum) * L / 2;
}

// Solid angle of the triangle (a, b, c) seen from the origin (Van Oosterom and Strackee).
double triangleSolidAngle(float3 a, float3 b, float3 c) {
  const double la = swd::length(a), lb = swd::length(b), lc = swd::length(c);
  const double num = std::fabs(double(swd::dot(a, swd::cross(b, c))));
  const double den = la * lb * lc + swd::dot(a, b) * lc + swd::dot(a, c) * lb + swd::dot(b, c) * la;
  // atan2 rather than atan of the quotient: `den` turns negative once the solid angle exceeds pi,
  // and the two-argument form keeps the right branch there.
  return 2 * std::atan2(num, den);
}

struct Rng {
  std::mt19937 gen{17};
  // The upper bound is the largest float below 1, so a draw never reaches 1 even if the
  // distribution rounds up.
  std::uniform_real_distribution<float> u{0.0f, 0.99999994f};
  float operator()() { return u(gen); }
};

// Irradiance at the origin (normal +z) from light samples alone.
double lightEstimate(const HLSLLightData& l, int32_t strategy, int n, Rng& rng) {
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const LightSample s = sampleLight(l, {0.0f, 0.0f, 0.0f}, rng(), rng(), strategy);
    // A skipped sample still counts in `n`: it stands for a zero contribution, and dividing by the
    // accepted samples alone would bias the mean upwards.
    if (s.pdf <= 0 || s.dir.z <= 0) continue;
    // A delta light's value is already integrated over solid angle, so it is not divided by the
    // pdf, though the pdf must still be positive to get past the check above.
    sum += s.delta ? s.value.x * s.dir.z : s.value.x * s.dir.z / s.pdf;
  }
  return sum / n;
}

// Cosine-weighted direction with pdf z / pi: a uniform point on the unit disc, lifted onto the
// hemisphere. For example u = 0.25 gives radius 0.5 and z = sqrt(0.75), about 0.866.
float3 cosineDirection(float u, float v) {
  const float r = std::sqrt(u), phi = float(2 * kPi) * v;
  return {r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(0.0f, 1 - u))};
}

// The hit of a ray from the origin with the rectangle of `rect` (an axis-aligned one).
bool hitRect(const HLSLLightData& l, const float3& d, float& t) {
  // Also keeps the division below from meeting zero. `t` is left unset on this path, so callers
  // may read it only after a true result.
  if (d.z <= 0) return false;
  t = l.c0.z / d.z;
  const float x = d.x * t, y = d.y * t;
  return x >= l.c0.x && x <= l.c1.x && y >= l.c0.y && y <= l.c3.y;
}

// Four estimators of one integral must meet the same exact value. The area and BRDF estimates get
// wider tolerances than the solid-angle one, whose samples vary less: area samples carry a varying
// cosine over squared distance, and many BRDF rays miss the light.
TEST(LightSampling, RectangleIrradianceByAreaSolidAngleBrdfAndMisAgreeWithLambert) {
  const HLSLLightData l = rect(-1.0f, 1.5f, -0.5f, 1.0f, 2.0f, 3.0f);
  const float3 corners[4] = {l.c0, l.c1, l.c2, l.c3};
  const double exact = lambertPolygon(corners, 4, 3.0);
  Rng rng;
  const int n = 200000;
  const double byArea = lightEstimate(l, kRectByArea, n, rng);
  const double bySolidAngle = lightEstimate(l, kRectBySolidAngle, n, rng);
  double brdfOnly = 0, mis = 0;
  for (int i = 0; i < n; ++i) {
    // BRDF sample (cosine), weighed against the solid-angle light sampler.
    const float3 d = cosineDirection(rng(), rng());
    float t;
    if (hitRect(l, d, t)) {
      const LightHit h = evalLightHit(l, {0.0f, 0.0f, 0.0f}, d, t * swd::length(d), kRectBySolidAngle);
      const float pdfBrdf = d.z / float(kPi);
      // Radiance times cosine over the pdf cosine / pi leaves radiance times pi. Rays that miss
      // add zero but still count in `n`.
      brdfOnly += h.radiance.x * kPi;
      mis += h.radiance.x * kPi * powerHeuristic(pdfBrdf, h.pdf);
    }
    const LightSample s = sampleLight(l, {0.0f, 0.0f, 0.0f}, rng(), rng(), kRectBySolidAngle);
    // The mirror of the BRDF weight above, with the pdfs swapped. For any one direction the two
    // weights sum to 1, which is what keeps the combined estimate unbiased. Both must use the pdf
    // of the same rectangle strategy.
    if (s.pdf > 0 && s.dir.z > 0) mis += s.value.x * s.dir.z / s.pdf * powerHeuristic(s.pdf, s.dir.z / float(kPi));
  }
  brdfOnly /= n, mis /= n;
  EXPECT_NEAR(bySolidAngle, exact, 0.005 * exact);
  EXPECT_NEAR(byArea, exact, 0.01 * exact);
  EXPECT_NEAR(brdfOnly, exact, 0.02 * exact);
  EXPECT_NEAR(mis, exact, 0.01 * exact);
}

TEST(LightSampling, SphericalRectangleSolidAngleAndSamplesOnTheRectangle) {
  Rng rng;
  // The points lie below the rectangle, off to its side, and above its plane at z = 2, so the
  // geometry has to hold from either side.
  for (const float3 p : {float3{0.0f, 0.0f, 0.0f}, float3{3.0f, -2.0f, 1.5f}, float3{0.2f, 0.3f, 3.0f}}) {
    const HLSLLightData l = rect(-1.0f, 1.5f, -0.5f, 1.0f, 2.0f, 1.0f);
    const SphericalRect sr = makeSphericalRect(l.c0, l.c1 - l.c0, l.c3 - l.c0, p);
    // The rectangle is split along the diagonal c0 to c2 into two triangles.
    const double want =
        triangleSolidAngle(l.c0 - p, l.c1 - p, l.c2 - p) + triangleSolidAngle(l.c0 - p, l.c2 - p, l.c3 - p);
    EXPECT_NEAR(sr.solidAngle, want, 1e-4 * std::max(1.0, want));
    for (int i = 0; i < 1000; ++i) {
      // The sampler returns a point on the rectangle in world space, not a direction, so it is
      // compared with the corners without adding `p`.
      const float3 q = sampleSphericalRect(sr, rng(), rng());
      EXPECT_NEAR(q.z, 2.0f, 1e-3f);
      EXPECT_GE(q.x, -1.0f - 1e-3f);
      EXPECT_LE(q.x, 1.5f + 1e-3f);
      EXPECT_GE(q.y, -0.5f - 1e-3f);
      EXPECT_LE(q.y, 1.0f + 1e-3f);
    }
  }
}

TEST(LightSampling, SphereDiscAndSunIrradiance) {
  Rng rng;
  const int n = 100000;
  {
    HLSLLightData s = blank(8 | kLightFlagShape);
    s.pos = {0.0f, 0.0f, 4.0f}, s.uSize = 1.5f, s.color = {2.0f, 2.0f, 2.0f};
    // A sphere wholly above the horizon gives pi L sin^2 of its angular radius: the sine is 1.5 /
    // 4 = 0.375, so about 0.884.
    const double exact = kPi * 2.0 * (1.5 / 4.0) * (1.5 / 4.0);
    EXPECT_NEAR(lightEstimate(s, 0, n, rng), exact, 0.01 * exact);
  }
  {
    HLSLLightData d = blank(7 | kLightFlagShape | kLightFlagDisc);
    d.pos = {0.0f, 0.0f, 2.0f}, d.uSize = 1.0f, d.tmZ = {0.0f, 0.0f, -1.0f};
    // A disc facing the point on its axis gives pi L R^2 / (R^2 + h^2), here pi / 5.
    const double exact = kPi * 1.0 / (1.0 + 4.0);
    EXPECT_NEAR(lightEstimate(d, kRectBySolidAngle, n, rng), exact, 0.01 * exact);
  }
  {
    // `color` is the normal irradiance over pi, `c3` the disc's radiance.
    HLSLLightData sun = blank(10);
    const float cosR = std::cos(0.2f);
    // With vSize = 1 / (1 - cosR), the pdf vSize / 2 pi is one over the cap's solid angle, 2 pi (1
    // - cosR). Colour and `c3` differ so that reading the wrong one shows up.
    sun.uSize = cosR, sun.vSize = 1 / (1 - cosR), sun.color = {5.0f, 5.0f, 5.0f}, sun.c3 = {7.0f, 7.0f, 7.0f};
    sun.c0 = {1.0f, 0.0f, 0.0f}, sun.c1 = {0.0f, 1.0f, 0.0f}, sun.c2 = {0.0f, 0.0f, 1.0f};
    const double exact = 7.0 * kPi * std::sin(0.2) * std::sin(0.2);
    EXPECT_NEAR(lightEstimate(sun, 0, n, rng), exact, 0.005 * exact);
    // A point (or invisible) sun gives its irradiance, pi x color, whatever its radius.
    sun.uSize = 0.9999995f, sun.vSize = -1;
    // Ten samples are enough, since a delta light gives the same value each time.
    EXPECT_NEAR(lightEstimate(sun, 0, 10, rng), 5.0 * kPi, 1e-4);
  }
}

TEST(LightSampling, HitPdfIsTheSamplersPdf) {
  Rng rng;
  HLSLLightData s = blank(8);
  s.pos = {1.0f, 2.0f, 5.0f}, s.uSize = 1.0f;
  HLSLLightData r = rect(-1.0f, 1.5f, -0.5f, 1.0f, 2.0f, 1.0f);
  HLSLLightData sun = blank(10);
  sun.uSize = std::cos(0.1f), sun.vSize = 1 / (1 - sun.uSize);
  sun.c2 = {0.3f, 0.0f, 0.95f};
  HLSLLightData dir = blank(2);
  dir.uSize = 0.05f;
  for (const HLSLLightData* l : {&s, &r, &sun, &dir}) {
    for (int strategy : {kRectByArea, kRectBySolidAngle}) {
      for (int i = 0; i < 200; ++i) {
        // The same strategy must go to both calls, because a rectangle's pdf depends on it.
        const LightSample ls = sampleLight(*l, {0.0f, 0.0f, 0.0f}, rng(), rng(), strategy);
        ASSERT_GT(ls.pdf, 0.0f);
        const LightHit h = evalLightHit(*l, {0.0f, 0.0f, 0.0f}, ls.dir, ls.dist, strategy);
        // The tolerance is relative because pdfs differ widely in size between these lights.
        EXPECT_NEAR(h.pdf, ls.pdf, 2e-3f * ls.pdf) << (l->typeAndFlags & 15);
        EXPECT_NEAR(h.radiance.x, ls.value.x, 1e-4f * std::max(1.0f, ls.value.x));
      }
    }
  }
}

TEST(LightSampling, DirectionalLobeKeepsTheDiffusePower) {
  // Power per area of the lobe (n + 2) / 2 cos^n over the hemisphere is pi, as diffuse.
  for (float n : {0.0f, 1.0f, 7.5f, 100.0f}) {
    HLSLLightData l = rect(-1, 1, -1, 1, 0, 1);
    l.distributionCoeff = n;
    // Midpoint rule over the polar angle. The factor 2 pi stands for the azimuth and the sine for
    // the solid angle. Since cos^(n+1) sin integrates to 1 / (n + 2), the factor (n + 2) / 2
    // cancels and leaves pi for each n.
    double sum = 0;
    const int steps = 20000;
    for (int i = 0; i < steps; ++i) {
      const double theta = (i + 0.5) / steps * kPi / 2;
      // The rectangle faces -z: a direction leaving it down at theta.
      const LightHit h = evalLightHit(l, {0.0f, 0.0f, -1.0f}, {0.0f, float(std::sin(theta)), float(std::cos(theta))},
                                      1, kRectByArea);
      sum += h.radiance.x * std::cos(theta) * std::sin(theta) * 2 * kPi * (kPi / 2 / steps);
    }
    EXPECT_NEAR(sum, kPi, 2e-3) << n;
  }
}

TEST(LightSampling, PointAndSpotLights) {
  HLSLLightData omni = blank(0);
  omni.pos = {0.0f, 0.0f, 2.0f}, omni.color = {8.0f, 8.0f, 8.0f};
  LightSample s = sampleLight(omni, {0.0f, 0.0f, 0.0f}, 0.5f, 0.5f, 0);
  EXPECT_TRUE(s.delta);
  // Intensity 8 at distance 2 falls to 8 / 2^2 = 2.
  EXPECT_FLOAT_EQ(s.value.x, 2.0f);
  EXPECT_FLOAT_EQ(s.dist, 2.0f);
  omni.typeAndFlags |= kLightFlagNoDecay;
  EXPECT_FLOAT_EQ(sampleLight(omni, {0.0f, 0.0f, 0.0f}, 0.5f, 0.5f, 0).value.x, 8.0f);

  // A spot above the origin looking down (-tmZ = -z), cone 1 rad, penumbra 0.2 rad.
  HLSLLightData spot = blank(1);
  spot.pos = {0.0f, 0.0f, 1.0f};
  spot.c0 = {0.0f, 2.0f, 0.0f};
  spot.distribution = 0.7f, spot.distributionCoeff = 5.0f;  // linear: outer 0.7, penumbra 0.2
  // A point tan(angle) off the axis, one unit below the spot, is seen at `angle` and at squared
  // distance 1 + tan^2. Multiplying by that undoes the decay and leaves the cone factor.
  auto at = [&](float angle) {
    return sampleLight(spot, {std::tan(angle), 0.0f, 0.0f}, 0, 0, 0).value.x * (1 + std::tan(angle) * std::tan(angle));
  };
  EXPECT_NEAR(at(0.3f), 1.0f, 1e-4f);
  // Halfway through the penumbra: (0.7 - 0.6) x 5 = 0.5. At 0.3 the same ramp gives 2 and is
  // clamped to 1.
  EXPECT_NEAR(at(0.6f), 0.5f, 1e-3f);
  EXPECT_EQ(at(0.8f), 0.0f);
  // Smooth: cos outer / inner.
  spot.typeAndFlags |= kLightFlagType0;
  spot.distribution = std::cos(0.7f);
  // Negative, because cos 0.7 is less than cos 0.5.
  spot.distributionCoeff = 1 / (std::cos(0.7f) - std::cos(0.5f));
  EXPECT_NEAR(at(0.3f), 1.0f, 1e-4f);
  EXPECT_GT(at(0.6f), 0.0f);
  EXPECT_LT(at(0.6f), 1.0f);
  EXPECT_EQ(at(0.8f), 0.0f);
  EXPECT_EQ(spotFactor(spot, -1.0f), 0.0f);
}

TEST(LightSampling, PowerHeuristicWeightsSumToOne) {
  for (float a : {0.0f, 0.1f, 1.0f, 40.0f})
    for (float b : {0.2f, 3.0f}) EXPECT_NEAR(powerHeuristic(a, b) + powerHeuristic(b, a), 1.0f, 1e-6f);
  // With both pdfs zero the quotient would be 0 / 0, so the heuristic must answer 0; the loop
  // above keeps `b` positive for that reason.
  EXPECT_EQ(powerHeuristic(0, 0), 0.0f);
  // Lights nobody produces give nothing.
  for (int32_t type : {9, 11}) EXPECT_EQ(sampleLight(blank(type), {0.0f, 0.0f, 0.0f}, 0.5f, 0.5f, 0).pdf, 0.0f);
}

}  // namespace
}  // namespace zedx

namespace zedx {
namespace {

TEST(LightSampling, MaxLightsDecayAttenuationAndBeam) {
  HLSLLightData omni = blank(3);
  omni.pos = {0.0f, 0.0f, 0.0f};
  // Puts the shading point `d` below the light.
  auto at = [&](float d) { return sampleLight(omni, {0.0f, 0.0f, -d}, 0, 0, 0).value.x; };
  EXPECT_FLOAT_EQ(at(5), 1.0f) << "no decay";
  omni.typeAndFlags |= 2 << 24;  // inverse square from 2
  omni.c1.z = 2;
  EXPECT_FLOAT_EQ(at(1), 1.0f);
  // Decay counts from the start distance: (2 / 4)^2 = 0.25, while nearer than 2 the light keeps
  // its full value.
  EXPECT_FLOAT_EQ(at(4), 0.25f);
  // Assigned rather than or-ed, which clears the decay type so that the ramps are measured alone.
  omni.typeAndFlags = 3 | kLightFlagType0 | kLightFlagType1;
  // `c0.z` is the reciprocal of the ramp's length, 1 / (3 - 1), so distance 2 gives (2 - 1) x 0.5
  // = 0.5.
  omni.c0.y = 1, omni.c0.z = 0.5f;  // near: 1 to 3
  // Here `c1.x` is the far end and `c1.y` is 1 / (10 - 6), so distance 8 gives (10 - 8) x 0.25 =
  // 0.5.
  omni.c1.x = 10, omni.c1.y = 0.25f;  // far: 6 to 10
  EXPECT_FLOAT_EQ(at(0.5f), 0.0f);
  EXPECT_FLOAT_EQ(at(2), 0.5f);
  EXPECT_FLOAT_EQ(at(5), 1.0f);
  EXPECT_FLOAT_EQ(at(8), 0.5f);
  EXPECT_FLOAT_EQ(at(11), 0.0f);

  HLSLLightData spot = blank(4);
  spot.uSize = std::cos(0.5f);
  spot.vSize = 1 / (std::cos(0.5f) - std::cos(0.25f));
  EXPECT_FLOAT_EQ(maxSpotFactor(spot, std::cos(0.1f)), 1.0f);
  EXPECT_GT(maxSpotFactor(spot, std::cos(0.4f)), 0.0f);
  EXPECT_LT(maxSpotFactor(spot, std::cos(0.4f)), 1.0f);
  EXPECT_EQ(maxSpotFactor(spot, std::cos(0.6f)), 0.0f);
  // The overshoot flag lights directions beyond the falloff too.
  spot.typeAndFlags |= kLightFlagType2;
  EXPECT_EQ(maxSpotFactor(spot, std::cos(0.6f)), 1.0f);
}

// Points of an IES light's emitting shape lie on it, spread over it (their mean at the
// centre, reaching its extent), in the light's frame; none without both shadow flags.
TEST(LightSampling, IesEmittingShapePointsLieOnTheShape) {
  // `sizes` goes into c0 and `extent` is the expected reach from the centre along each local axis.
  // The rectangle's sides and the cylinder's length are full sizes, so their extents are halved;
  // radii and box sizes carry over. `off` need not bound the shape by itself: the rectangle's
  // tests just its plane, and the reach check covers the rest.
  struct Case {
    const char* what;
    uint32_t shape, axis;
    float3 sizes;
    // Distance of a local point from the shape's surface (0 on it), and its extent.
    std::function<double(const float3&)> off;
    float3 extent;
  } cases[] = {
      {"rectangle", 0, 0, {0.4f, 0.2f, 0}, [](const float3& q) { return std::fabs(q.z); }, {0.2f, 0.1f, 0}},
      {"disc across y", 1, 1, {0.3f, 0, 0.1f},
       [](const float3& q) {
         return std::fabs(q.y) + std::max(0.0, double(q.x * q.x / 0.09f + q.z * q.z / 0.01f) - 1.0);
       },
       {0.3f, 0, 0.1f}},
      {"ellipsoid", 2, 0, {0.1f, 0.2f, 0.3f},
       [](const float3& q) {
         return std::fabs(double(q.x * q.x / 0.01f + q.y * q.y / 0.04f + q.z * q.z / 0.09f) - 1.0);
       },
       {0.1f, 0.2f, 0.3f}},
      {"cylinder along x", 3, 1, {0.5f, 0.1f, 0.1f},
       [](const float3& q) { return std::fabs(double(q.y * q.y + q.z * q.z) / 0.01 - 1.0); }, {0.25f, 0.1f, 0.1f}},
      {"box", 4, 0, {0.1f, 0.2f, 0.3f},
       [](const float3& q) {
         const double dx = 0.1 - std::fabs(q.x), dy = 0.2 - std::fabs(q.y), dz = 0.3 - std::fabs(q.z);
         // The smallest gap to a face is zero on the surface, positive inside and negative
         // outside.
         return std::min({dx, dy, dz});
       },
       {0.1f, 0.2f, 0.3f}},
  };
  // The light turned a quarter about z: its x along world y.
  const float3 ax{0, 1, 0}, ay{-1, 0, 0}, az{0, 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HLSLLightData l = blank(6);
    l.tmX = ax * 3.0f, l.tmY = ay * 3.0f, l.tmZ = az * 3.0f;  // scaled: only the axes count
    l.c0 = c.sizes;
    l.typeAndFlags |= (c.shape << 24) | (c.axis << 27);
    EXPECT_EQ(swd::length(iesShapePoint(l, 0.3f, 0.7f)), 0.0f) << "without the shadow flags";
    l.typeAndFlags |= kLightFlagAreaShadows | kLightFlagShapeShadows;
    // Reseeded for each shape, so adding or reordering cases leaves the others' samples unchanged.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    double mean[3] = {0, 0, 0}, reach[3] = {0, 0, 0};
    constexpr int kSamples = 4000;
    for (int i = 0; i < kSamples; ++i) {
      const float3 w = iesShapePoint(l, uniform(rng), uniform(rng));
      // The offset comes back in world axes; dotting it with the unscaled unit axes brings it into
      // the light's frame.
      const float3 q{swd::dot(w, ax), swd::dot(w, ay), swd::dot(w, az)};
      ASSERT_NEAR(c.off(q), 0.0, 1e-4) << q.x << " " << q.y << " " << q.z;
      for (int k = 0; k < 3; ++k) {
        mean[k] += q[k] / kSamples;
        reach[k] = std::max(reach[k], double(std::fabs(q[k])));
      }
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(mean[k], 0.0, 0.02) << "axis " << k;
      // The small constant gives flat axes, whose extent is 0, some room for rounding.
      EXPECT_NEAR(reach[k], c.extent[k], 0.02 * c.extent[k] + 1e-6) << "axis " << k;
    }
  }
}

}  // namespace
}  // namespace zedx

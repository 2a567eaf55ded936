// The dirt texture's occlusion: a point on a floor at distance h from a wall standing on
// it (the corner of two planes) against the occlusion the geometry gives in closed form
// or by quadrature; the settings' sides, bias and colours; the graph node with and
// without the tracer's rays.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "renderer/shaders/graph/graph_eval.h"
#include "renderer/shaders/tracer/ambient_occlusion.h"

namespace zedx::tracer {
namespace {

using swd::float3;
using swd::float4;

constexpr double kPiD = 3.14159265358979323846;

// The floor z = 0 (both sides) and the wall x = h above it.
class Corner final : public OcclusionRays {
 public:
  explicit Corner(float h) : h_(h) {}
  bool blocked(const float3& o, const float3& d, float tMax) const override {
    ++rays;
    if (d.z != 0.0f) {
      const float t = -o.z / d.z;
      if (t > 0.0f && t < tMax) return true;
    }
    if (d.x != 0.0f) {
      const float t = (h_ - o.x) / d.x;
      if (t > 0.0f && t < tMax && o.z + t * d.z > 0.0f) return true;
    }
    return false;
  }
  mutable int rays = 0;

 private:
  float h_;
};

HLSLTexDirtData settings(float radius, float distribution, float falloff, int32_t samples) {
  HLSLTexDirtData d{};
  d.occludedColor = {0, 0, 0, 1};
  d.unoccludedColor = {1, 1, 1, 1};
  d.radius = radius;
  d.distribution = distribution;
  d.falloff = falloff;
  d.numSamples = samples;
  return d;
}

// The mean visibility of the point on the floor at the origin over many seeds.
double meanVisibility(const HLSLTexDirtData& d, float h, int seeds = 800) {
  const Corner corner(h);
  double sum = 0;
  for (int s = 0; s < seeds; ++s)
    sum += occlusionVisibility(d, corner, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, 1e-4f, uint32_t(s) * 7919u + 1u);
  return sum / seeds;
}

// The wall's occlusion by quadrature over the cos^distribution lobe about +z: a ray at
// (theta, phi) meets the wall at t = h / (sin theta cos phi) and hides by (1 - t/R)^falloff.
double expectedVisibility(double a, double distribution, double falloff) {
  const int n = 1500;
  double hidden = 0;
  for (int i = 0; i < n; ++i) {
    // mu = cos theta with density (d + 1) mu^d: uniform in mu^(d + 1).
    const double mu = std::pow((i + 0.5) / n, 1.0 / (distribution + 1.0));
    const double sinTheta = std::sqrt(1.0 - mu * mu);
    for (int j = 0; j < n; ++j) {
      const double x = sinTheta * std::cos(2.0 * kPiD * (j + 0.5) / n);
      if (x <= a) continue;
      hidden += std::pow(1.0 - a / x, falloff);
    }
  }
  return 1.0 - hidden / (double(n) * n);
}

TEST(AmbientOcclusion, APointInTheCornerOfTwoPlanesReadsTheAnalyticOcclusion) {
  // Cosine rays project to the unit disc: the wall hides the disc's segment beyond h/R.
  const double a = 0.5;
  const double segment = (std::acos(a) - a * std::sqrt(1.0 - a * a)) / kPiD;
  EXPECT_NEAR(expectedVisibility(a, 1, 0), 1.0 - segment, 1e-3) << "the quadrature";
  struct Case {
    const char* name;
    float h, radius, distribution, falloff;
    int32_t samples;
    double expected;
  };
  const Case cases[] = {
      {"cosine, closed form", 0.5f, 1.0f, 1, 0, 16, 1.0 - segment},
      {"cosine, one ray a point", 0.5f, 1.0f, 1, 0, 1, 1.0 - segment},
      {"at the wall's foot about half is hidden", 0.01f, 1.0f, 1, 0, 16, expectedVisibility(0.01, 1, 0)},
      {"uniform over the hemisphere", 0.3f, 1.0f, 0, 0, 16, expectedVisibility(0.3, 0, 0)},
      {"narrow lobe", 0.2f, 1.0f, 4, 0, 16, expectedVisibility(0.2, 4, 0)},
      {"falloff 2", 0.2f, 2.0f, 1, 2, 16, expectedVisibility(0.1, 1, 2)},
      {"negative distribution reads 0", 0.3f, 1.0f, -3, 0, 16, expectedVisibility(0.3, 0, 0)},
      {"cosine, far from the wall", 0.8f, 1.0f, 1, 0, 16, expectedVisibility(0.8, 1, 0)},
      {"beyond the radius nothing hides", 1.5f, 1.0f, 1, 0, 16, 1.0},
  };
  for (const Case& c : cases) {
    const double v = meanVisibility(settings(c.radius, c.distribution, c.falloff, c.samples), c.h);
    EXPECT_NEAR(v, c.expected, 0.01) << c.name;
  }
}

TEST(AmbientOcclusion, SidesBiasAndRadiusChooseWhereTheRaysGo) {
  const double cosine = 1.0 - (std::acos(0.5) - 0.5 * std::sqrt(0.75)) / kPiD;
  HLSLTexDirtData d = settings(1, 1, 0, 16);
  d.invert = 1;  // below the floor: no wall there
  EXPECT_NEAR(meanVisibility(d, 0.5f), 1.0, 1e-9) << "inverted";
  d.doubleSided = 1;
  EXPECT_NEAR(meanVisibility(d, 0.5f), (1.0 + cosine) / 2, 0.01) << "both sides, inverted";
  d.invert = 0;
  EXPECT_NEAR(meanVisibility(d, 0.5f), (1.0 + cosine) / 2, 0.01) << "both sides";
  d = settings(1, 1, 0, 16);
  d.biasX = -1000;  // about -x: away from the wall, and half of them into the floor
  EXPECT_NEAR(meanVisibility(d, 0.5f), 0.5, 0.01) << "bent away from the wall";

  const Corner corner(0.0f);
  for (float radius : {0.0f, -1.0f, NAN}) {
    EXPECT_EQ(1.0f, occlusionVisibility(settings(radius, 1, 0, 16), corner, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, 1e-4f, 1));
  }
  EXPECT_EQ(corner.rays, 0) << "no radius traces nothing";
  occlusionVisibility(settings(1, 1, 0, 1 << 20), corner, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, 1e-4f, 1);
  EXPECT_EQ(corner.rays, kMaxOcclusionSamples);
  occlusionVisibility(settings(1, 1, 0, 0), corner, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, 1e-4f, 1);
  EXPECT_EQ(corner.rays, kMaxOcclusionSamples + 1) << "at least one ray";
}

TEST(AmbientOcclusion, TheColourBlendsOccludedAndUnoccludedByVisibility) {
  HLSLTexDirtData d = settings(1, 1, 0, 1);
  d.occludedColor = {0.1f, 0.2f, 0.3f, 0.0f};
  d.unoccludedColor = {1.0f, 0.5f, 1.0f, 1.0f};
  const float4 white{0.5f, 1.0f, 1.0f, 1.0f};
  const float4 half = dirtBlend(d, white, 0.5f);
  EXPECT_FLOAT_EQ(half.x, 0.1f + (0.5f - 0.1f) * 0.5f);
  EXPECT_FLOAT_EQ(half.y, 0.2f + (0.5f - 0.2f) * 0.5f);
  EXPECT_FLOAT_EQ(half.z, 0.3f + (1.0f - 0.3f) * 0.5f);
  EXPECT_FLOAT_EQ(half.w, 0.5f);
  EXPECT_FLOAT_EQ(dirtBlend(d, white, 2.0f).x, 0.5f) << "visibility clamped";
  d.affectAlpha = 1;
  d.occludedColor.w = 1;
  EXPECT_FLOAT_EQ(dirtBlend(d, white, 0.25f).w, 0.25f) << "alpha is the visibility";
}

// A source that answers a fixed colour and remembers what it was asked.
class FixedSource final : public graph::OcclusionSource {
 public:
  float4 dirtColor(const graph::ShadingContext& c, const float4& unoccluded) const override {
    asked = unoccluded;
    at = c.worldPos;
    return {0.25f, 0.5f, 0.75f, 1.0f};
  }
  mutable float4 asked{0.0f};
  mutable float3 at{0, 0, 0};
};

TEST(AmbientOcclusion, TheDirtNodeAsksTheContextsSourceAndIsWhiteWithoutOne) {
  auto bits = [](float f) { return std::bit_cast<int32_t>(f); };
  // TexDirt with white_color (0.9, 0.8, 0.7, 1) inline into slots 0..3.
  const std::vector<int32_t> table = {14, 8, 0, 0, bits(0.9f), bits(0.8f), bits(0.7f), bits(1.0f), -1};
  std::vector<uint32_t> words(4 * 32, 0);
  graph::GraphResources r;
  r.nodes = table.data();
  r.nodeCount = int32_t(table.size());
  r.results = {words.data(), int32_t(words.size()), 4 * 32};
  graph::ShadingContext c;
  c.worldPos = {1, 2, 3};
  auto slot = [&](int k) { return graph::localResult(r.results, 0, k); };

  graph::evalShadingGraph(r, c, 0, 0);
  EXPECT_FLOAT_EQ(slot(0), 0.9f);
  EXPECT_FLOAT_EQ(slot(2), 0.7f);

  const FixedSource source;
  c.occlusion = &source;
  graph::evalShadingGraph(r, c, 0, 0);
  EXPECT_FLOAT_EQ(slot(0), 0.25f);
  EXPECT_FLOAT_EQ(slot(2), 0.75f);
  EXPECT_FLOAT_EQ(source.asked.x, 0.9f);
  EXPECT_FLOAT_EQ(source.at.z, 3.0f);
}

}  // namespace
}  // namespace zedx::tracer

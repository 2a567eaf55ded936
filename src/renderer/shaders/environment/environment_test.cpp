/*
 * Tests the environment lookup, its importance map and the light texture bake against values
 * worked out independently of them. A small bilinear image source stands in for the texture table,
 * and Map builds an importance map over its texels. The first tests pin down the mapping between
 * directions and texels. The later ones use Monte Carlo estimates with fixed seeds, comparing
 * importance sampling with uniform sampling and with closed-form or summed irradiance. Those
 * tolerances depend on the sample counts, so change the two together.
 */
#include "renderer/shaders/environment/environment.h"

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/lights/sky_model.h"
#include "renderer/lights/sun_cached_data.h"
#include "renderer/shaders/brdf/texture_input.h"
#include "renderer/shaders/environment/light_bake.h"

namespace zedx {
namespace {

using swd::float2;
using swd::float3;
constexpr double kPi = 3.14159265358979323846;

// One RGB float texture in slot 0, sampled bilinearly with u wrapped and v clamped at
// the texel centres; v = 0 is its first row.
class ImageSource final : public TextureSource {
 public:
  ImageSource(int w, int h) : width(w), height(h), texels(size_t(w) * h * 3, 0.0f) {}
  bool loaded(int slot) const override { return slot == 0; }
  swd::float4 fetch(int, float2 uv) const override {
    // Texel centres sit at half-integers, so subtracting 0.5 makes a lookup at a centre return
    // that texel alone. x may reach -0.5, whose floor of -1 is wrapped below.
    const float x = uv.x * width - 0.5f, y = std::clamp(uv.y * height - 0.5f, 0.0f, float(height - 1));
    const int x0 = int(std::floor(x)), y0 = std::min(int(std::floor(y)), height - 1);
    const float fx = x - x0, fy = y - y0;
    swd::float4 out{0, 0, 0, 1};
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const float w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
        if (w == 0) continue;
        // The double remainder brings column -1 to width - 1, and the row limit repeats the top
        // row instead of reading past it.
        const float* t = texel(((x0 + dx) % width + width) % width, std::min(y0 + dy, height - 1));
        out.x += w * t[0], out.y += w * t[1], out.z += w * t[2];
      }
    return out;
  }
  float* texel(int x, int y) { return texels.data() + (size_t(y) * width + x) * 3; }
  const float* texel(int x, int y) const { return texels.data() + (size_t(y) * width + x) * 3; }

  int width, height;
  std::vector<float> texels;
};

// Uses the environment's convention: theta is measured from +z and phi from +x towards +y.
float3 direction(double theta, double phi) {
  return {float(std::cos(phi) * std::sin(theta)), float(std::sin(phi) * std::sin(theta)), float(std::cos(theta))};
}

EnvironmentOptions imageOptions(float rotation = 0, bool flip = false) {
  EnvironmentOptions o;
  o.envMode = kEnvImage;
  o.envTexID = 0;
  o.envTexRotation = rotation;
  o.envFlipHorizontally = flip;
  return o;
}

// Owns a map's storage together with a view into it. The view holds a raw pointer to data, so it
// is valid only while this object lives, and a copied Map would still point at the first one's
// buffer.
struct Map {
  std::vector<float> data;
  ImportanceMapView view;
  Map(const ImageSource& image, int mode)
      : data(size_t(image.width + 32) * (image.height + 4)) {
    buildImportanceMap(image.texels.data(), image.width, image.height, 3, mode, data.data());
    view = {data.data(), image.width, image.height};
  }
};

TEST(Environment, SkyModeReadsTexelsAtTheirLayoutDirections) {
  // Red stores the row and green the column, so a returned colour names the texel that was read.
  ImageSource sky(kSkyTexels, kSkyTexels);
  for (int r = 0; r < kSkyTexels; ++r)
    for (int c = 0; c < kSkyTexels; ++c) sky.texel(c, r)[0] = float(r), sky.texel(c, r)[1] = float(c);
  EnvironmentOptions o;
  o.envMode = kEnvSky;
  o.envTexID = 0;
  o.envIntensity = 2.0f;
  // The picks include the first and last columns and the top row, where the wrap and the
  // half-texel shift matter most.
  for (auto [r, c] : {std::pair{0, 5}, {1, 0}, {384, 192}, {700, 767}, {767, 300}, {250, 1}}) {
    const ZUtils::Vector3f d = skyTexelDirection(r, c);
    const float3 v = environmentRadiance(o, float3{d.x, d.y, d.z}, sky);
    // Float rounding at a texel centre may mix in 1e-4 of a neighbour.
    EXPECT_NEAR(v.x, 2.0f * r, 0.2) << r << " " << c;
    EXPECT_NEAR(v.y, 2.0f * c, 0.2) << r << " " << c;
  }
}

TEST(Environment, UVAndDirectionAreInverses) {
  std::mt19937 rng(3);
  // Staying off the borders avoids the poles, where azimuth is lost, and the seam, where rounding
  // could turn a u near 0 into one near 1.
  std::uniform_real_distribution<float> u(0.02f, 0.98f);
  EnvironmentOptions sky;
  sky.envMode = kEnvSky;
  for (const EnvironmentOptions& o : {imageOptions(), imageOptions(37.0f), imageOptions(90.0f, true), sky})
    for (int i = 0; i < 200; ++i) {
      const float2 uv{u(rng), u(rng)};
      const float2 back = envDirectionToUV(o, envUVToDirection(o, uv));
      EXPECT_NEAR(back.x, uv.x, 1e-4);
      EXPECT_NEAR(back.y, uv.y, 1e-4);
    }
}

TEST(Environment, RotationOf90DegreesMovesASpotAQuarterTurn) {
  // Everything but the texel at column 10, row 20 is black, so reading 100 proves the lookup hit
  // it.
  ImageSource image(64, 32);
  image.texel(10, 20)[0] = 100.0f;
  const EnvironmentOptions plain = imageOptions(), turned = imageOptions(90.0f);
  // The spot's direction without rotation.
  const float3 spot = envUVToDirection(plain, {10.5f / 64, 20.5f / 32});
  ASSERT_NEAR(environmentRadiance(plain, spot, image).x, 100.0f, 1e-3);
  // A quarter turn counterclockwise seen from +z takes (x, y) to (-y, x).
  const float3 quarter{-spot.y, spot.x, spot.z};  // +90° about z
  EXPECT_NEAR(environmentRadiance(turned, quarter, image).x, 100.0f, 1e-3);
  // Turned by 90°, the old direction reads 16 of the 64 columns further on, at column 26, which is
  // black.
  EXPECT_NEAR(environmentRadiance(turned, spot, image).x, 0.0f, 1e-3);
  // Mirrored: the spot at the opposite azimuth offset.
  const EnvironmentOptions flipped = imageOptions(0.0f, true);
  // This direction has u = 53.5 / 64 when unmirrored; mirroring gives 1 - u = 10.5 / 64, the
  // spot's centre.
  const float3 mirrored = envUVToDirection(plain, {1.0f - 10.5f / 64, 20.5f / 32});
  EXPECT_NEAR(environmentRadiance(flipped, mirrored, image).x, 100.0f, 1e-3);
}

TEST(Environment, ColourImageClampAndMissingTexture) {
  ImageSource image(8, 4);
  for (float& t : image.texels) t = 3.0f;
  EnvironmentOptions o = imageOptions();
  o.envIntensity = 0.5f;
  // The texels are 3, so intensity 0.5 gives 1.5; clamped to one first, they give 0.5.
  EXPECT_FLOAT_EQ(environmentRadiance(o, {0, 0, 1}, image).y, 1.5f);
  o.envClampTexToOne = 1;
  EXPECT_FLOAT_EQ(environmentRadiance(o, {0, 0, 1}, image).y, 0.5f);
  // A texture not loaded leaves the colour.
  o.envTexID = 5;
  // The fallback colour is scaled by the intensity too: green 0.5 × 0.5 = 0.25.
  o.envColor = {0.25f, 0.5f, 1.0f, 1};
  EXPECT_FLOAT_EQ(environmentRadiance(o, {0, 0, 1}, image).y, 0.25f);
  EnvironmentOptions c;
  c.envColor = {0.1f, 0.2f, 0.3f, 1};
  c.envIntensity = 2;
  EXPECT_FLOAT_EQ(environmentRadiance(c, {1, 0, 0}, image).z, 0.6f);
}

// A high-contrast HDR image: a dim sky with a gradient and a small, very bright sun.
ImageSource hdrImage() {
  ImageSource image(128, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) {
      float* t = image.texel(x, y);
      t[0] = t[1] = t[2] = 0.2f + 0.3f * y / 64.0f;
    }
  // The sun covers 3 × 3 texels. The map's neighbour maximum widens it to 5 × 5, as far as a
  // bilinear lookup can pick up its light.
  for (int y = 44; y < 47; ++y)
    for (int x = 30; x < 33; ++x) image.texel(x, y)[0] = image.texel(x, y)[1] = image.texel(x, y)[2] = 5000.0f;
  return image;
}

TEST(Environment, SamplePdfMatchesThePdfOfItsDirectionAndIntegratesToOne) {
  const ImageSource image = hdrImage();
  const Map map(image, 0);
  const EnvironmentOptions o = imageOptions(25.0f);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0, 1);
  for (int i = 0; i < 2000; ++i) {
    const EnvSample s = sampleEnvironment(o, map.view, u(rng), u(rng));
    // A zero pdf marks a sample at a pole, which has no density to compare.
    if (s.pdf == 0) continue;
    // The direction goes back through the inverse mapping to find its cell, so this checks the
    // round trip as well as the formula. The tolerance is relative because densities span several
    // orders of magnitude.
    EXPECT_NEAR(environmentPdf(o, map.view, s.direction), s.pdf, 2e-3 * s.pdf) << i;
  }
  double integral = 0;
  const int n = 512;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 2 * n; ++j) {
      const double theta = kPi * (i + 0.5) / n, phi = 2 * kPi * (j + 0.5) / (2 * n);
      // Midpoint rule over 512 × 1024 cells: the azimuth step 2π / 1024 equals the polar step π /
      // 512, hence the same factor twice.
      integral += environmentPdf(o, map.view, direction(theta, phi)) * std::sin(theta) * (kPi / n) * (kPi / n);
    }
  EXPECT_NEAR(integral, 1.0, 5e-3);
}

struct Estimate {
  double mean, variance;
};

// Irradiance on a plane facing n, estimated with n samples.
template <class Sampler>
Estimate irradiance(const ImageSource& image, const EnvironmentOptions& o, float3 normal, int n, Sampler sample) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0, 1);
  double sum = 0, sum2 = 0;
  for (int i = 0; i < n; ++i) {
    const EnvSample s = sample(u(rng), u(rng));
    double f = 0;
    // Each sample estimates radiance times cosine over pdf. Directions below the plane, and
    // samples without a pdf, count as zero but stay in the average, or the mean would come out too
    // high.
    if (s.pdf > 0) f = environmentRadiance(o, s.direction, image).x * std::max(0.0f, swd::dot(s.direction, normal)) / s.pdf;
    sum += f;
    sum2 += f * f;
  }
  const double mean = sum / n;
  // This is the variance of one sample; a caller divides it by n to get that of the mean.
  return {mean, sum2 / n - mean * mean};
}

TEST(Environment, ImportanceSamplingHasTheMeanOfUniformSamplingAndLessVariance) {
  const ImageSource image = hdrImage();
  const Map map(image, 0);
  const EnvironmentOptions o = imageOptions(40.0f);
  // A tilted normal makes the result depend on azimuth, so an error in the rotation would shift
  // the mean.
  const float3 normal = swd::normalize(float3{0.3f, -0.2f, 0.9f});
  const int n = 400000;
  const Estimate uniform = irradiance(image, o, normal, n, [](float a, float b) { return sampleSphereUniform(a, b); });
  const Estimate important =
      irradiance(image, o, normal, n, [&](float a, float b) { return sampleEnvironment(o, map.view, a, b); });
  // The bound is four standard errors, taken from the summed variances of the two means.
  const double error = 4 * std::sqrt(uniform.variance / n + important.variance / n);
  EXPECT_NEAR(important.mean, uniform.mean, error);
  // Equal means alone would not show that the map helps, so the variance must also fall below a
  // quarter.
  EXPECT_LT(important.variance * 4, uniform.variance) << important.variance << " " << uniform.variance;
}

// Outgoing radiance of a Lambertian plane of albedo rho, light and cosine samples
// weighted by the power heuristic.
double planeRadiance(const ImageSource& image, const EnvironmentOptions& o, const ImportanceMapView& map, double rho,
                     int n) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0, 1);
  const float3 normal{0, 0, 1};
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const EnvSample light = sampleEnvironment(o, map, u(rng), u(rng));
    if (light.pdf > 0) {
      const float c = std::max(0.0f, light.direction.z);
      // This is the density with which the cosine sampler would have drawn the same direction, as
      // the heuristic needs both.
      const float brdfPdf = c / float(kPi);
      sum += environmentRadiance(o, light.direction, image).x * rho / kPi * c / light.pdf *
             powerHeuristic(light.pdf, brdfPdf);
    }
    // Cosine-weighted direction.
    const float r = std::sqrt(u(rng)), phi = float(2 * kPi) * u(rng);
    // With r² uniform, the points fill the unit disc evenly, and lifting them onto the hemisphere
    // makes the density cos θ / π.
    const float3 d{r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(0.0f, 1 - r * r))};
    const float brdfPdf = d.z / float(kPi);
    if (brdfPdf > 0)
      sum += environmentRadiance(o, d, image).x * rho / kPi * d.z / brdfPdf *
             powerHeuristic(brdfPdf, environmentPdf(o, map, d));
    (void)normal;
  }
  // The two weights for one direction sum to one, so the pair of samples in each pass forms a
  // single estimate and the divisor is n, not 2n.
  return sum / n;
}

TEST(Environment, DiffusePlaneUnderAConstantImageReflectsRhoTimesL) {
  ImageSource image(64, 32);
  for (float& t : image.texels) t = 2.5f;
  const Map map(image, 0);
  const EnvironmentOptions o = imageOptions(10.0f);
  // The cosine integrates to π over the hemisphere and cancels the π in rho / π, leaving 0.6 × 2.5
  // = 1.5, checked to within 1 percent.
  EXPECT_NEAR(planeRadiance(image, o, map.view, 0.6, 100000), 0.6 * 2.5, 0.6 * 2.5 * 0.01);
}

TEST(Environment, DiffusePlaneUnderTheHosekSkyMatchesTheTextureIrradiance) {
  SunSkyParams p;
  const float3 sun = swd::normalize(float3{0.4f, 0.2f, 0.6f});
  p.sunDirection = {sun.x, sun.y, sun.z};
  p.photometricScale = 0.001f;
  SunSkyModel model;
  model.init(p);
  ImageSource sky(kSkyTexels, kSkyTexels);
  bakeSkyTexels(nullptr, 1, sky.texels.data(), model, nullptr);
  const Map map(sky, 0);
  EnvironmentOptions o;
  o.envMode = kEnvSky;
  o.envTexID = 0;
  // The irradiance integrated on the CPU over the texels: each texel's solid angle at its
  // layout direction.
  double irradiance = 0;
  for (int r = 0; r < kSkyTexels; ++r) {
    // Sky rows sit at r / 768 without a half-texel shift: row 0 looks straight down and row 384 at
    // the horizon.
    const double theta = (1.0 - r / 768.0) * kPi;
    // A texel's solid angle is sin θ times its polar step π / 768 and its azimuth step 2π / 768.
    const double dOmega = std::sin(theta) * (kPi / 768) * (2 * kPi / 768);
    // The plane faces +z, so directions below the horizon bring it no light.
    if (std::cos(theta) <= 0) continue;
    for (int c = 0; c < kSkyTexels; ++c) irradiance += sky.texel(c, r)[0] * std::cos(theta) * dOmega;
  }
  const double rho = 0.5;
  // A Lambertian surface reflects rho / π times its irradiance.
  EXPECT_NEAR(planeRadiance(sky, o, map.view, rho, 200000), rho / kPi * irradiance, rho / kPi * irradiance * 0.01);
}

TEST(Environment, DebugDrawings) {
  const ImageSource image = hdrImage();
  const Map map(image, 0);
  // The bright texels draw far denser than the sky around them.
  const float3 bright = debugImportanceMapPixel(map.view, image.texels.data(), 3, 31, 45, 128, 64, false, 1);
  // Output and image have the same size, so a pixel is a texel: the first is the sun's centre,
  // this one plain sky.
  const float3 dim = debugImportanceMapPixel(map.view, image.texels.data(), 3, 90, 10, 128, 64, false, 1);
  EXPECT_GT(bright.x, 1000 * dim.x);
  int inSpot = 0;
  for (int i = 0; i < 1000; ++i) {
    int x, y;
    debugImportanceSamplePixel(map.view, i, 1000, 128, 64, &x, &y);
    ASSERT_TRUE(x >= 0 && x < 128 && y >= 0 && y < 64);
    // The 25 widened sun texels hold about 98 percent of the map's weight, so 900 hits in 1000
    // leaves some margin.
    inSpot += x >= 29 && x < 34 && y >= 43 && y < 48;  // the spot and its neighbours
  }
  EXPECT_GT(inSpot, 900);
}

TEST(LightBake, TexelsOfRectanglesAndDiscs) {
  const int R = 16;
  // Starting from a nonzero count shows that the clear has an effect.
  std::atomic<uint32_t> counter{77};
  bakeClearCounters(counter);
  EXPECT_EQ(counter.load(), 0u);
  // Filling with -1 exposes a texel that was never written: it matches neither the emission inside
  // the disc nor the zero outside it.
  std::vector<swd::float4> out(R * R, swd::float4{-1, -1, -1, -1});
  // The emission returns its own uv, so each texel records the coordinate at which it was
  // evaluated.
  auto emission = [](float2 uv) { return float3{uv.x, uv.y, 1.0f}; };
  auto write = [&](int x, int y, swd::float4 t) { out[size_t(y) * R + x] = t; };
  // Three slots share the work through the counter.
  for (int slot = 0; slot < 3; ++slot) bakeLightTextureSlot(counter, R, true, emission, write);
  for (int y = 0; y < R; ++y)
    for (int x = 0; x < R; ++x) {
      const swd::float4 t = out[size_t(y) * R + x];
      const float u = (x + 0.5f) / R, v = (y + 0.5f) / R;
      // The disc has radius 0.5 around the centre of the texture, and a texel belongs to it when
      // its centre does.
      if ((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) <= 0.25f) {
        EXPECT_FLOAT_EQ(t.x, u);
        EXPECT_FLOAT_EQ(t.y, v);
      } else {
        EXPECT_EQ(t.x + t.y + t.z + t.w, 0.0f) << x << " " << y;
      }
    }
  // The corner texel's centre is at 1 / 32, a squared distance of about 0.44 from the middle. That
  // exceeds 0.25, so the disc leaves it black while the rectangle lights it.
  EXPECT_EQ(bakeLightTexel(0, 0, R, false, emission).z, 1.0f);
  EXPECT_EQ(bakeLightTexel(0, 0, R, true, emission).z, 0.0f);
}

TEST(Environment, MapOfABlackImageIsUniform) {
  ImageSource image(16, 8);
  const Map map(image, 1);
  float pdf;
  // With even steps everywhere the draw returns its inputs, u2 as u and u1 as v: 0.7 of 16 columns
  // is column 11 plus 0.2, and 11.2 / 16 is 0.7 again. The density is 1/8 × 1/16 × 128 = 1.
  const float2 uv = sampleImportanceMapUV(map.view, 0.3f, 0.7f, &pdf);
  EXPECT_NEAR(pdf, 1.0f, 1e-5);
  EXPECT_NEAR(uv.x, 0.7f, 1e-5);
  EXPECT_NEAR(uv.y, 0.3f, 1e-5);
}

TEST(Environment, PowerHeuristic) {
  EXPECT_FLOAT_EQ(powerHeuristic(1, 1), 0.5f);
  // Squares are compared: 9 / (9 + 1) = 0.9. Two zero densities must give 0, not the NaN of 0 / 0.
  EXPECT_FLOAT_EQ(powerHeuristic(3, 1), 0.9f);
  EXPECT_EQ(powerHeuristic(0, 0), 0.0f);
}

}  // namespace
}  // namespace zedx

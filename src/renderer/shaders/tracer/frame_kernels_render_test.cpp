// Tiny renders through the renderer core with the frame's compute kernels at work:
// adaptive sampling (which pixels retire, and what they keep) and the light cache (its
// mean against the plain tracer's, its lifetime over camera moves and option changes,
// a table filled to capacity).
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "renderer/scene/testing/accumulation.h"
#include "renderer/scene/testing/builtin_lights.h"
#include "renderer/scene/testing/readback.h"
#include "renderer/shaders/lightsampling/light_sampling.h"
#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/tracer/adaptive_sampling.h"
#include "renderer/shaders/tracer/light_cache.h"

namespace zedx {
namespace {

using testing::Accumulation;
using testing::CoreRig;

// Copies the first count elements of a buffer on the first device. The result is as long as the
// bytes that came back, so it can be shorter than count or empty, and callers must check. T has to
// be plain data, since it is filled by memcpy.
template <class T>
std::vector<T> readElements(CoreRig& rig, ID3D12Resource* buffer, size_t count) {
  Scene& scene = rig.core->scene();
  const std::vector<uint8_t> bytes =
      testing::readBack(*scene.devices[0], buffer, 0, count * sizeof(T), D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// The counters are zeroed before every trace, so the result describes the last frame alone and not
// the whole run. A failed read gives zeros.
shaders::HLSLCounters frameCounters(CoreRig& rig) {
  const auto v = readElements<shaders::HLSLCounters>(rig, rig.core->scene().perDevice[0].counters.get(), 1);
  return v.empty() ? shaders::HLSLCounters{} : v[0];
}

// The first word of the counter buffer, which the tests below hold against the number of occupied
// entries. An empty read gives 0.
uint32_t cacheCells(CoreRig& rig) {
  const auto v = readElements<uint32_t>(rig, rig.core->scene().perDevice[0].hashMapCounter.get(), 1);
  return v.empty() ? 0u : v[0];
}

// Reads the whole table, four entries per pixel of the image; an entry with key 0 is empty.
std::vector<tracer::LightCacheEntry> cacheMap(CoreRig& rig, int w, int h) {
  return readElements<tracer::LightCacheEntry>(rig, rig.core->scene().perDevice[0].hashMapC.get(),
                                               size_t(4) * w * h);
}

// A uniform white environment seen by a grey world; GI with three bounces.
void whiteWorld(CoreSettings& s) {
  for (int k = 0; k < 3; ++k) s.envColor[k] = 1;
  s.envIntensity = 1;
  s.gi = 1;
  s.giBounces = 3;
  s.totalBounces = 8;
  s.clampSecondary = 0;
}

// The "lights" scene's plane from 45 degrees above.
void lookDownAtPlane(CoreRig& rig, float fov) {
  // The sine and cosine of 45 degrees, so the axes have unit length. The position is a multiple of
  // axisZ, which puts the origin on the camera's axis.
  ViewParams& view = rig.core->scene().view.params;
  const float h = 0.70710678f;
  view.axisX = {1, 0, 0};
  view.axisY = {0, h, h};
  view.axisZ = {0, -h, h};
  view.position = {0, -30, 30};
  view.fov = fov;
  view.changed = 1;
}

// A core with a loaded scene. A constructor cannot use ASSERT, so the outcome of the load is kept
// in loaded, which a test checks before it renders.
struct Rig {
  Rig(int w, int h, const std::string& scene, const std::function<void(CoreSettings&)>& configure,
      const std::vector<testing::BuiltinLight>& lights = {})
      : width(w), height(h), rig(w, h, 1) {
    rig.plainSettings();
    CoreSettings* s = rig.core->readSettings();
    // The caller's changes come after the white world and so override it; the lights are handed to
    // the importer before the load that is to place them.
    whiteWorld(*s);
    if (configure) configure(*s);
    rig.core->applySettings();
    rig.importer.lights = lights;
    loaded = rig.load(scene);
  }
  Accumulation accumulation() { return testing::readAccumulation(rig.core->scene(), width, height); }
  int width, height;
  CoreRig rig;
  bool loaded = false;
};

// The Rec. 709 luminance weights. They add up to 1, so a grey colour keeps its value.
double lum(const swd::float3& c) { return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z; }

// Root mean square difference in luminance over the pixels of a. The reference must have at least
// as many; an empty image gives 0 instead of a division by zero.
double rmse(const Accumulation& a, const Accumulation& reference) {
  double s = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = lum(a.pixels[i]) - lum(reference.pixels[i]);
    s += d * d;
  }
  return std::sqrt(s / double(std::max<size_t>(a.pixels.size(), 1)));
}

// 512 samples of "primitives" at 24 × 14 without the kernels, made once for the tests.
constexpr int kRefW = 24, kRefH = 14;
// Rendered at the first call and kept for the rest of the process. The lambda returns a value, so
// it can only use EXPECT: after a failed render callers still get an image, which is why they
// check its size first.
const Accumulation& primitivesReference() {
  static const Accumulation reference = [] {
    Rig r(kRefW, kRefH, "primitives", {});
    EXPECT_TRUE(r.loaded && r.rig.frames(512));
    return r.accumulation();
  }();
  return reference;
}

// --- Adaptive sampling ---------------------------------------------------------------

TEST(AdaptiveSampling, NoiselessFurnaceRetiresEveryPixelAndStopsSampling) {
  // Under a uniform white sky a path from the plane brings back the same value whichever way it
  // bounces, so the noise estimate has nothing to find and any positive threshold is met.
  Rig r(8, 8, "lights", [](CoreSettings& s) { s.noiseThreshold = 0.01f; });
  ASSERT_TRUE(r.loaded);
  lookDownAtPlane(r.rig, 40.0f);
  ASSERT_TRUE(r.rig.frames(30));
  const shaders::HLSLCounters n = frameCounters(r.rig);
  // The counts are those of the last of 30 frames, long after the pixels passed 16 samples: none
  // of the 8 x 8 is active.
  EXPECT_EQ(0u, n.words[tracer::kActiveCountWord]);
  EXPECT_EQ(64u, n.words[tracer::kInactiveCountWord]);
  const Accumulation a = r.accumulation();
  ASSERT_EQ(64u, a.pixels.size());
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    // Retired at the first frame that saw 16 samples: later frames added nothing.
    EXPECT_EQ(16.0f, a.counts[i]) << "pixel " << i;
    // White light reflected once by the plane is its albedo, so this also shows that retiring left
    // the mean untouched.
    EXPECT_NEAR(testing::kLightsPlaneAlbedo, a.pixels[i].x, 1e-4) << "pixel " << i;
  }
  // The retired pixels' colour still reaches the frame's output set.
  const std::vector<uint8_t> shown = r.rig.beauty();
  ASSERT_EQ(size_t(8 * 8 * 4), shown.size());
  for (size_t i = 0; i < shown.size(); i += 4) EXPECT_GT(shown[i], 100) << "pixel " << i / 4;
}

// Renders the objects scene with a threshold that some pixels meet and others do not within 96
// frames, then holds the retired ones against the 512-sample reference and the kernel's own counts
// against the sample counts.
TEST(AdaptiveSampling, OnlyNoisyPixelsStayActiveAndRetiredOnesMatchTheReference) {
  constexpr int kW = kRefW, kH = kRefH, kFrames = 96;
  constexpr float kThreshold = 0.03f;
  const Accumulation& ref = primitivesReference();
  ASSERT_EQ(size_t(kW * kH), ref.pixels.size());

  Rig r(kW, kH, "primitives", [&](CoreSettings& s) { s.noiseThreshold = kThreshold; });
  ASSERT_TRUE(r.loaded);
  ASSERT_TRUE(r.rig.frames(kFrames));
  const Accumulation a = r.accumulation();
  ASSERT_EQ(ref.pixels.size(), a.pixels.size());
  const shaders::HLSLCounters n = frameCounters(r.rig);
  const uint32_t active = n.words[tracer::kActiveCountWord], inactive = n.words[tracer::kInactiveCountWord];
  EXPECT_EQ(uint32_t(kW * kH), active + inactive);
  uint32_t retired = 0, sky = 0, skyRetired = 0;
  double deviation = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    // An active pixel gains one sample per frame, so a count below the number of frames means that
    // it stopped early.
    const bool isRetired = a.counts[i] < float(kFrames);
    retired += isRetired;
    // The sky (the top rows) is noiseless: it retires at 16 samples.
    if (i < size_t(kW) * 3) {
      ++sky;
      skyRetired += a.counts[i] == 16.0f;
    }
    if (isRetired) {
      const double expected = lum(ref.pixels[i]);
      // The floor under the divisor keeps a black reference pixel from dividing by zero.
      const double rel = std::fabs(lum(a.pixels[i]) - expected) / std::max(expected, 1e-3);
      deviation += rel;
      // A single pixel may stray by 0.15 relative to the reference, while the average over the
      // retired ones, tested below, has to stay under 0.045.
      EXPECT_LT(rel, 5.0 * kThreshold) << "pixel " << i;
    }
  }
  EXPECT_EQ(sky, skyRetired);
  // The kernel's count of inactive pixels must equal the number found from the accumulated
  // samples.
  EXPECT_EQ(retired, inactive);
  EXPECT_GT(active, 0u) << "the objects' pixels stay noisy at this count";
  // Something beside the sky has to retire as well, or the test would say nothing about noisy
  // surfaces.
  EXPECT_GT(inactive, sky);
  if (retired) {
    EXPECT_LT(deviation / retired, 1.5 * kThreshold);
  }
}

// --- Light cache ---------------------------------------------------------------------

void lightCacheOn(CoreSettings& s) {
  s.lightCache = 1;
  s.cellSize = 0.5f;
  s.sampleLimit = 256;
  s.retraceThreshold = 1.0f;
}

// The cache may lower the number of rays but must not shift the mean. Both ways of using it are
// rendered and compared with the plain tracer at the same frame count and with the long reference.
TEST(LightCache, ConvergesToThePlainMeanWithFewerRays) {
  constexpr int kFrames = 64;
  const Accumulation& ref = primitivesReference();
  ASSERT_EQ(size_t(kRefW * kRefH), ref.pixels.size());
  const double refMean = lum(ref.mean());
  Rig plain(kRefW, kRefH, "primitives", {});
  ASSERT_TRUE(plain.loaded && plain.rig.frames(kFrames));
  // Rays of the plain render's last frame, to be set against the last frame of the cached ones.
  const uint32_t plainRays = frameCounters(plain.rig).words[tracer::kTracedRaysWord];
  const Accumulation p = plain.accumulation();
  for (int filterPrimary : {0, 1}) {
    SCOPED_TRACE(filterPrimary ? "primary rays filtered" : "secondary rays only");
    Rig cached(kRefW, kRefH, "primitives", [&](CoreSettings& s) {
      lightCacheOn(s);
      s.filterPrimaryRays = filterPrimary;
    });
    ASSERT_TRUE(cached.loaded && cached.rig.frames(kFrames));
    const Accumulation c = cached.accumulation();
    ASSERT_EQ(ref.pixels.size(), c.pixels.size());
    EXPECT_GT(cacheCells(cached.rig), 100u);
    // Allows two per cent of bias, as light averaged over a cell is not exactly the light at a
    // point in it.
    EXPECT_NEAR(lum(c.mean()), refMean, 0.02 * refMean);
    // The last frame's paths, once the cells hold their samples: some end in a cell.
    const shaders::HLSLCounters counts = frameCounters(cached.rig);
    EXPECT_GT(counts.words[tracer::kCacheEndsWord], 0u);
    EXPECT_LT(counts.words[tracer::kTracedRaysWord], plainRays);
    if (filterPrimary) {
      // With the primary hits filtered too, at least a tenth of the rays has to be saved.
      EXPECT_LT(double(counts.words[tracer::kTracedRaysWord]), 0.9 * plainRays);
    }
    // Printed for the reader of the log; no assertion depends on the error figures.
    std::printf("cache %d: rays %u of %u, rmse %.5f against %.5f\n", filterPrimary,
                counts.words[tracer::kTracedRaysWord], plainRays, rmse(c, ref), rmse(p, ref));
  }
}

// Cells do not depend on the camera, so a move must keep them, whereas a change of the lighting
// makes the stored light wrong and must empty them. The largest sample count in the table tells
// the two cases apart.
TEST(LightCache, CameraMovesKeepTheCellsAndOptionChangesClearThem) {
  constexpr int kW = 24, kH = 14;
  Rig r(kW, kH, "primitives", lightCacheOn);
  ASSERT_TRUE(r.loaded);
  ASSERT_TRUE(r.rig.frames(32));
  // Skips empty entries; a table without occupied ones gives 0.
  auto maxCount = [&] {
    uint32_t m = 0;
    for (const tracer::LightCacheEntry& e : cacheMap(r.rig, kW, kH))
      if (e.key) m = std::max(m, e.count);
    return m;
  };
  const uint32_t cells = cacheCells(r.rig), before = maxCount();
  ASSERT_GT(cells, 0u);
  // The count has to be well above what one frame deposits, or the drop below half tested at the
  // end could not be told from noise.
  ASSERT_GT(before, 12u) << cells;

  ViewParams& view = r.rig.core->scene().view.params;
  view.position = {0.3f, -8, 1.2f};
  view.changed = 1;
  ASSERT_TRUE(r.rig.frames(1));
  // After a restart and one frame the index is 1, so the difference is 0.
  EXPECT_EQ(0u, r.rig.core->sampleIndex() - 1) << "the move restarted the accumulation";
  EXPECT_GE(cacheCells(r.rig), cells);
  // The old cells are still there and can only have gained samples.
  EXPECT_GE(maxCount(), before);

  CoreSettings* s = r.rig.core->readSettings();
  // A brighter sky invalidates what the cells have stored.
  s->envIntensity = 2;
  r.rig.core->applySettings();
  ASSERT_TRUE(r.rig.frames(1));
  EXPECT_LT(maxCount(), before / 2) << "the cells restarted from one frame's deposits";
  // The camera has moved since cells was read, so the new number need not match it; the bound
  // leaves half as much again.
  EXPECT_LE(cacheCells(r.rig), cells + cells / 2);
}

// The table has 4 * 4 * 4 = 64 entries, and with cells this small hits seldom share one: 40 frames
// of 16 pixels offer far more places than it can hold. What does not fit has to be refused without
// harming the picture.
TEST(LightCache, AFullTableRefusesInsertsAndTheImageStaysRight) {
  constexpr int kW = 4, kH = 4;
  const uint32_t capacity = 4 * kW * kH;
  auto tinyCells = [](CoreSettings& s) {
    lightCacheOn(s);
    s.cellSize = 0.001f;
  };
  Rig r(kW, kH, "lights", tinyCells);
  Rig plain(kW, kH, "lights", {});
  ASSERT_TRUE(r.loaded && plain.loaded);
  lookDownAtPlane(r.rig, 40.0f);
  lookDownAtPlane(plain.rig, 40.0f);
  ASSERT_TRUE(r.rig.frames(40));
  ASSERT_TRUE(plain.rig.frames(40));
  EXPECT_LE(cacheCells(r.rig), capacity);
  // A set drops repeats, so a key stored in two entries would make it smaller than the number of
  // occupied ones.
  std::set<uint32_t> keys;
  uint32_t occupied = 0;
  for (const tracer::LightCacheEntry& e : cacheMap(r.rig, kW, kH))
    if (e.key) {
      ++occupied;
      keys.insert(e.key);
    }
  // A refused insert must not be counted, or the counter would run ahead of the table.
  EXPECT_EQ(occupied, cacheCells(r.rig));
  EXPECT_EQ(occupied, uint32_t(keys.size()));
  const Accumulation a = r.accumulation(), b = plain.accumulation();
  ASSERT_EQ(b.pixels.size(), a.pixels.size());
  EXPECT_NEAR(lum(a.mean()), lum(b.mean()), 0.01);
}

// Renders the same view three times: without the cache, with it for secondary rays, and with it
// for primary hits as well. The first two must agree to the bit, the third must differ from them
// but keep the mean.
TEST(LightCache, PrimaryHitsReadCellsOnlyWhenFiltered) {
  // A rectangle light makes the plane's direct light noisy; the plane's bounces go to the
  // sky, so without primary filtering no path meets a cell at all.
  testing::BuiltinLight rect;
  rect.type = kLightRectangle;
  rect.position = {0.0f, 0.0f, 3.0f};
  rect.axisX = {1, 0, 0};
  rect.axisY = {0, -1, 0};
  // The light hangs above the plane with its axisZ pointing down; the axes form a right-handed
  // set.
  rect.axisZ = {0, 0, -1};
  rect.uSize = 2.0f;
  rect.vSize = 2.0f;
  rect.intensity = 2;
  // -1 leaves the cache off, 0 and 1 turn it on with that filterPrimaryRays. The inner lambda
  // copies the number because the parameter is gone once the outer one returns.
  auto with = [](int filterPrimary) {
    return [filterPrimary](CoreSettings& s) {
      s.lightsOn = 1;
      if (filterPrimary >= 0) {
        lightCacheOn(s);
        s.filterPrimaryRays = filterPrimary;
      }
    };
  };
  constexpr int kW = 8, kH = 8;
  Accumulation results[3];
  for (int i = 0; i < 3; ++i) {
    Rig r(kW, kH, "lights", with(i - 1), {rect});
    ASSERT_TRUE(r.loaded);
    // A much narrower view than the 40 used elsewhere: the pixels crowd onto a small patch of the
    // plane, where many hits share a cell.
    lookDownAtPlane(r.rig, 2.0f);
    ASSERT_TRUE(r.rig.frames(48));
    results[i] = r.accumulation();
    ASSERT_EQ(size_t(kW * kH), results[i].pixels.size());
  }
  const Accumulation &plain = results[0], &unfiltered = results[1], &filtered = results[2];
  // Compares bytes, so merely having the cache on must not disturb a single sample.
  for (size_t i = 0; i < plain.pixels.size(); ++i)
    EXPECT_EQ(0, std::memcmp(&plain.pixels[i], &unfiltered.pixels[i], sizeof(swd::float3))) << "pixel " << i;
  // Without this the mean test below would also pass if the filtered render never read a cell.
  bool differs = false;
  for (size_t i = 0; i < plain.pixels.size(); ++i)
    differs |= std::memcmp(&plain.pixels[i], &filtered.pixels[i], sizeof(swd::float3)) != 0;
  EXPECT_TRUE(differs);
  const double m = lum(plain.mean());
  // The tolerance is three per cent of the mean plus three times the plain render's noise, since
  // both images are still noisy at 48 samples.
  EXPECT_NEAR(lum(filtered.mean()), m, 0.03 * m + 3.0 * lum(plain.noise()));
}

}  // namespace
}  // namespace zedx

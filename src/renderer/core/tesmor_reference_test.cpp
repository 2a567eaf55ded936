// Small renders through the core against committed reference images (data/renders), and
// checks against values known without the renderer: the floor's depth, normal and id,
// noise falling as one over the root of the sample count, the same image on one and on
// eight device threads, and the post chain without effects against no chain.
// PROSKET_UPDATE_REFERENCES=1 rewrites the reference images from this build instead of
// comparing (review the new images before committing them).
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <swd/swd.h>

#include <atomic>

#include "renderer/gpu/testing/gpu_readback.h"
#include "renderer/gpu/testing/reference_image.h"
#include "renderer/shaders/hlsl_records.h"

namespace zedx {
namespace {

using Settings = std::function<void(CoreSettings&)>;

// Blue, green, red, alpha bytes as the core reads the image back.
std::vector<uint8_t> render(const char* scene, int width, int height, int frames, const Settings& settings) {
  testing::CoreRig rig(width, height, 1);
  rig.plainSettings();
  if (settings) {
    settings(*rig.core->readSettings());
    rig.core->applySettings();
  }
  if (!rig.load(scene) || !rig.frames(frames)) return {};
  return rig.beauty();
}

struct Reference {
  const char* name;
  const char* scene;
  int width, height, frames;
  Settings settings;
};

const Reference kReferences[] = {
    {"primitives_gi", "primitives", 64, 36, 16,
     [](CoreSettings& s) {
       s.gi = 1;
       s.giBounces = 2;
     }},
    {"primitives_no_gi", "primitives", 64, 36, 8, [](CoreSettings& s) { s.gi = 0; }},
    {"walk_background_colour", "walk", 48, 32, 4,
     [](CoreSettings& s) {
       s.backgroundMode = 1;
       s.backgroundColor[0] = 0.2f, s.backgroundColor[1] = 0.3f, s.backgroundColor[2] = 0.9f;
     }},
};

class ReferenceImages : public ::testing::TestWithParam<Reference> {};

// Renders are deterministic (random numbers by pixel and sample); the tolerance is for
// floating-point differences between builds: no channel off by more than 24, at most
// 1 % off by more than 2.
TEST_P(ReferenceImages, MatchWithinTolerance) {
  const Reference& r = GetParam();
  const std::vector<uint8_t> image = render(r.scene, r.width, r.height, r.frames, r.settings);
  testing::expectMatchesReference(image, r.width, r.height,
                                  std::string(PROSKET_RENDER_DATA_DIR) + "/" + r.name + ".png", r.name);
}

INSTANTIATE_TEST_SUITE_P(Core, ReferenceImages, ::testing::ValuesIn(kReferences),
                         [](const ::testing::TestParamInfo<Reference>& i) {
                           return std::string(i.param.name);
                         });

// The worker count changes how pixels are shared out, never what they hold.
TEST(IndependentReferences, OneAndEightDeviceThreadsGiveOneImage) {
  const Settings gi = [](CoreSettings& s) { s.gi = 1; };
  setenv("SWD_THREADS", "1", 1);
  const std::vector<uint8_t> one = render("primitives", 40, 24, 6, gi);
  setenv("SWD_THREADS", "8", 1);
  const std::vector<uint8_t> eight = render("primitives", 40, 24, 6, gi);
  unsetenv("SWD_THREADS");
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one, eight);
}

// A bloom of intensity 0 keeps the chain on without changing the image.
TEST(IndependentReferences, ChainOnWithoutEffectsAsChainInactive) {
  const std::vector<uint8_t> plain = render("primitives", 40, 24, 6, nullptr);
  const std::vector<uint8_t> chain = render("primitives", 40, 24, 6, [](CoreSettings& s) {
    s.bloom = 1;
    s.bloomIntensity = 0;
  });
  ASSERT_EQ(plain.size(), chain.size());
  int worst = 0;
  for (size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::abs(int(plain[i]) - int(chain[i])));
  EXPECT_LE(worst, 1);
}

// The error of the mean of the first n samples against a long render falls as 1/sqrt(n):
// from 4 to 16 samples it halves, within 20 %.
TEST(IndependentReferences, NoiseFallsAsOneOverRootN) {
  const Settings gi = [](CoreSettings& s) {
    s.gi = 1;
    s.giBounces = 2;
  };
  const std::vector<uint8_t> reference = render("primitives", 32, 18, 512, gi);
  auto rms = [&](int frames) {
    const std::vector<uint8_t> image = render("primitives", 32, 18, frames, gi);
    double sum = 0;
    for (size_t i = 0; i < image.size(); ++i) {
      if (i % 4 == 3) continue;
      const double d = double(image[i]) - double(reference[i]);
      sum += d * d;
    }
    return std::sqrt(sum / double(image.size() * 3 / 4));
  };
  const double four = rms(4), sixteen = rms(16);
  ASSERT_GT(sixteen, 0.5) << "too little noise to measure";
  // Nested samples: the expected ratio is sqrt((1/4 - 1/512) / (1/16 - 1/512)).
  const double expected = std::sqrt((0.25 - 1.0 / 512) / (1.0 / 16 - 1.0 / 512));
  EXPECT_NEAR(four / sixteen, expected, 0.2 * expected);
}

// The walk scene's floor (instance 0, z = 0) under a camera 1 above it, looking level:
// each floor pixel's view depth d satisfies 1/d = tan of its angle below the horizon,
// which is linear in the row; the normal is up and the id is the floor's.
TEST(IndependentReferences, FloorDepthNormalAndIdAsTheGeometrySays) {
  constexpr int W = 16, H = 40;
  testing::CoreRig rig(W, H, 1);
  rig.plainSettings();
  ASSERT_TRUE(rig.load("walk"));
  ASSERT_TRUE(rig.frames(1));
  const OutputSet& shown = rig.core->outputSet(rig.core->shownSet());
  const std::vector<uint8_t> bytes =
      testing::readTextureBack(*rig.core->devices()[0], shown[kOutputNormalDepthId].get());
  ASSERT_EQ(bytes.size(), size_t(W) * H * 16);
  auto texel = [&](int x, int y) {
    swd::float4 v;
    std::memcpy(&v, &bytes[(size_t(y) * W + x) * 16], 16);
    return v;
  };
  const swd::float2 up = octEncodeNormal(swd::float3{0, 0, 1});
  // Rows of the floor in the left column (x 0: left of the step), bottom first.
  std::vector<std::pair<int, float>> rows;
  for (int y = H - 1; y >= 0; --y) {
    const swd::float4 t = texel(0, y);
    if (t.w != 1.0f) break;
    EXPECT_NEAR(t.x, up.x, 1e-5f) << y;
    EXPECT_NEAR(t.y, up.y, 1e-5f) << y;
    rows.push_back({y, 1.0f / t.z});
  }
  ASSERT_GE(rows.size(), 6u);
  // The line through the first and last floor rows predicts the others to within the
  // sub-pixel jitter of the sample (half a row).
  const auto [y0, a] = rows.front();
  const auto [y1, b] = rows.back();
  const float perRow = (a - b) / float(y0 - y1);
  for (const auto& [y, inv] : rows)
    EXPECT_NEAR(inv, b + perRow * float(y - y1), std::abs(perRow) * 1.0f) << y;
}

// One primary ray per pixel and sample, from the pinhole: the rays the device reports to
// its observer (what the path-tracer bench replays in Embree).
TEST(IndependentReferences, OnePrimaryRayPerPixelAndSample) {
  constexpr int W = 20, H = 12;
  testing::CoreRig rig(W, H, 1);
  rig.plainSettings();
  ASSERT_TRUE(rig.load("primitives"));
  ASSERT_TRUE(rig.frames(1));
  struct Count {
    std::atomic<int> fromEye{0}, all{0};
  } count;
  swdSetRayObserver(
      [](void* user, uint64_t, const float o[3], float, const float*, float, uint32_t, uint32_t) {
        auto& c = *static_cast<Count*>(user);
        ++c.all;
        if (o[0] == 0.0f && o[1] == -8.0f && o[2] == 1.0f) ++c.fromEye;
      },
      &count);
  ASSERT_TRUE(rig.frames(2));
  swdSetRayObserver(nullptr, nullptr);
  EXPECT_EQ(count.fromEye.load(), 2 * W * H);
  EXPECT_GT(count.all.load(), count.fromEye.load());
}

}  // namespace
}  // namespace zedx

// The camera rays made in lanes against the one-pixel path they stand for, to the bit.
#include "renderer/shaders/tracer/camera_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace zedx::tracer {
namespace {

// The axes are perpendicular and of unit length for any turn and tilt. With both at 0 they are x =
// (1, 0, 0), y = (0, 0, 1) and z = (0, 1, 0). Members not set here stay zero.
HLSLCameraData camera(int32_t width, int32_t height, float hfov, float turn, float tilt, swd::float3 at) {
  HLSLCameraData c{};
  const float cy = std::cos(turn), sy = std::sin(turn), ct = std::cos(tilt), st = std::sin(tilt);
  c.c2w_x = {cy, sy, 0, 0};
  c.c2w_y = {-sy * st, cy * st, ct, 0};
  c.c2w_z = {-sy * ct, cy * ct, -st, 0};
  c.c2w_offs = {at.x, at.y, at.z, 1};
  c.hfov = hfov;
  c.pxWidth = width;
  c.pxHeight = height;
  return c;
}

// Compares bits, not values: 0 and -0 count as different, and a NaN equals itself, neither of
// which == would give.
bool same(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// Rows of several widths and lengths (partial lanes at the end), both filters, sample
// positions that wrap at 0 and at 1, sit on the tent's 0.5 and leave [0, 1) far, pixel
// indices that wrap past 2^32.
TEST(CameraLanes, RowsGiveTheOnePixelPathsBits) {
  // Without AVX2 the calls below would run instructions the processor does not have.
  if (!cameraLanes()) GTEST_SKIP() << "no lanes on this processor";
  struct Camera {
    int32_t width, height;
    float hfov, turn, tilt;
    swd::float3 at;
  };
  const Camera cameras[] = {{1280, 720, 1.0471976f, 0, 0, {0, -12, 1}},
                            {333, 97, 0.3f, 0.7f, -0.2f, {5, 3, -2}},
                            {17, 1, 2.9f, -2.5f, 1.3f, {1e4f, -3e3f, 0.5f}},
                            {64, 64, 1.5f, 3.1f, -1.5f, {0, 0, 0}}};
  // Epsilon is 2^-23, so this is 0.5 - 2^-25, the largest float below 0.5.
  const float halfUlp = 0.5f - std::numeric_limits<float>::epsilon() / 4;
  // At 1e7 neighbouring floats are 1 apart, so adding a rotation rounds to a whole number and
  // wraps to 0; 0.99999994 is the largest float below 1.
  std::vector<float> positions = {0.0f, 0.5f,  halfUlp, 0.99999994f, -0.25f,
                                  1.0f, 3.75f, -7.5e5f, 1e7f,        0.123f};
  // The fixed seed repeats the same positions from run to run, so a failure can be reproduced.
  std::mt19937 random(23);
  std::uniform_real_distribution<float> unit(-2.0f, 3.0f);
  for (int i = 0; i < 40; ++i) positions.push_back(unit(random));
  // 921599 is the last pixel of the 1280 x 720 camera. From 0xFFFFFFF0 a row of 64 passes 2^32
  // after 16 pixels.
  const uint32_t indices[] = {0, 921599, 0xFFFFFFF0u, 123456789};
  uint64_t compared = 0;
  for (const Camera& k : cameras) {
    const HLSLCameraData cam = camera(k.width, k.height, k.hfov, k.turn, k.tilt, k.at);
    const CameraRaySetup setup(cam);
    for (int32_t filter : {0, 1})
      for (size_t a = 0; a + 1 < positions.size(); ++a) {
        // Pairs the list with its own reverse, so x and y get different positions; with 50
        // entries, no index meets itself.
        const float shifted[2] = {positions[a], positions[positions.size() - 1 - a]};
        // Lengths below one block, exactly one block, one block and five pixels, and eight full
        // blocks, which fill the arrays.
        for (uint32_t n : {1u, 7u, 8u, 13u, 64u}) {
          // Only the start is kept inside the image: at width 17 a row of 64 runs past the right
          // edge, and the two paths must agree there too.
          const uint32_t x = uint32_t(a * 7) % uint32_t(k.width), y = uint32_t(a * 3) % uint32_t(k.height);
          const uint32_t index = indices[a % 4];
          float2 rotations[64];
          CameraRay rays[64];
          rowCameraRays(setup, filter, shifted, x, y, index, n, rotations, rays);
          float2 descRotations[64];
          swd::RayDesc descs[64];
          rowCameraRays(setup, filter, shifted, x, y, index, n, descRotations, descs);
          for (uint32_t i = 0; i < n; ++i) {
            const float2 r = pixelRotation(index + i);
            // The expected ray comes from the scalar functions, and both overloads are held
            // against it separately, not against each other.
            const CameraRay want = pixelCameraRay(cam, setup, filter, x + i, y, shifted, r, {0.5f, 0.5f});
            ASSERT_TRUE(same(rotations[i].x, r.x) && same(rotations[i].y, r.y)) << i;
            ASSERT_TRUE(same(descRotations[i].x, r.x) && same(descRotations[i].y, r.y)) << i;
            ASSERT_EQ(descs[i].TMin, 0.0f);
            ASSERT_EQ(descs[i].TMax, kForwardRayLength);
            for (int c = 0; c < 3; ++c)
              ASSERT_TRUE(same(descs[i].Origin[c], want.origin[c]) &&
                          same(descs[i].Direction[c], want.direction[c]));
            for (int c = 0; c < 3; ++c) {
              ASSERT_TRUE(same(rays[i].origin[c], want.origin[c])) << c;
              ASSERT_TRUE(same(rays[i].direction[c], want.direction[c]))
                  << "pixel " << x + i << ", " << y << " filter " << filter << " position " << shifted[0]
                  << ", " << shifted[1] << ": " << rays[i].direction[c] << " not " << want.direction[c];
            }
            ++compared;
          }
        }
      }
  }
  // Guards against loops that compare nothing: 4 cameras, 2 filters, 49 position pairs and 93
  // pixels make 36456 comparisons.
  EXPECT_GT(compared, 10000u);
}

}  // namespace
}  // namespace zedx::tracer

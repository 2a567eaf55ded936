#include "renderer/lights/ies_texture.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "foundation/failure_sweep.h"
#include "foundation/thread_manager.h"
#include "renderer/lights/ies_file.h"

namespace zedx {
namespace {

using ZUtils::IESProfile;

constexpr double kPi = 3.14159265358979323846;

void parse(IESProfile& p, const std::string& numbers) {
  ASSERT_FALSE(ZUtils::parseIESText(p, "IESNA:LM-63-2002\nTILT=NONE\n" + numbers, "bake.ies"));
}

// The texture, with the bake expected to succeed.
IESProfileTexture bake(const IESProfile& p, ZUtils::ThreadManager* pool, int threads) {
  IESProfileTexture texture;
  EXPECT_FALSE(bakeIESProfileTexture(p, pool, threads, texture));
  return texture;
}

// Full type-C profile whose candela rises with both the azimuth and the polar angle.
void fullProfile(IESProfile& p) {
  std::string numbers = "1 1000 1 19 37 1 2 0 0 0 1 1 100\n";
  for (int v = 0; v <= 180; v += 10) numbers += std::to_string(v) + " ";
  numbers += "\n";
  for (int h = 0; h <= 360; h += 10) numbers += std::to_string(h) + " ";
  numbers += "\n";
  for (int h = 0; h <= 360; h += 10) {
    for (int v = 0; v <= 180; v += 10) numbers += std::to_string(1000 + 3 * h + v) + " ";
  }
  parse(p, numbers);
}

IESProfile::Direction texelDirection(int row, int column, int width, int height) {
  const double phi = height == 1 ? 0.0 : 2 * kPi * (row + 0.5) / height;
  const double theta = kPi * (column + 0.5) / width;
  return {static_cast<float>(std::sin(theta) * std::cos(phi)),
          static_cast<float>(std::sin(theta) * std::sin(phi)), static_cast<float>(-std::cos(theta))};
}

TEST(IESTexture, RowsAreAzimuthsAndColumnsPolarAngles) {
  IESProfile p;
  fullProfile(p);
  ASSERT_FALSE(isRotationallySymmetricIES(p));
  const IESProfileTexture t = bake(p, nullptr, 1);
  ASSERT_EQ(t.width, 256);
  ASSERT_EQ(t.height, 256);
  ASSERT_EQ(t.texels.size(), 256u * 256u);
  for (auto [row, column] : {std::pair{0, 0}, {0, 255}, {64, 128}, {200, 17}, {255, 255}}) {
    EXPECT_EQ(t.texels[row * 256 + column], p.sample(texelDirection(row, column, 256, 256), 2, false))
        << row << " " << column;
  }
  // Row 64 sits a quarter turn round, column 128 just below the horizon: the
  // candela there is about 1000 + 3 x 90 + 90.
  EXPECT_NEAR(t.texels[64 * 256 + 128] * kPi, 1000 + 3 * 90.7 + 90.35, 3.0);
  // Straight down is the first column, straight up the last.
  EXPECT_LT(t.texels[64 * 256 + 0], t.texels[64 * 256 + 255]);
}

TEST(IESTexture, SymmetricProfilesBakeOneRowOfPolarAngles) {
  IESProfile p;
  parse(p, "1 1000 1 3 1 1 2 0 0 0 1 1 100\n0 90 180\n0\n100 200 300\n");
  ASSERT_TRUE(isRotationallySymmetricIES(p));
  const IESProfileTexture t = bake(p, nullptr, 8);
  ASSERT_EQ(t.width, 1024);
  ASSERT_EQ(t.height, 1);
  for (int i : {0, 255, 511, 512, 1023}) {
    const double theta = 180.0 * (i + 0.5) / 1024;
    EXPECT_NEAR(t.texels[i] * kPi, 100 + theta / 90 * 100, 0.1) << i;
  }
}

TEST(IESTexture, OnlyTypeCSinglePlanesAreSymmetric) {
  IESProfile p;
  parse(p, "1 1000 1 2 3 1 2 0 0 0 1 1 100\n0 180\n90 180 270\n1 1 1 1 1 1\n");
  EXPECT_FALSE(isRotationallySymmetricIES(p));
  parse(p, "1 1000 1 2 1 2 2 0 0 0 1 1 100\n0 90\n0\n1 1\n");  // type B
  EXPECT_FALSE(isRotationallySymmetricIES(p));
}

TEST(IESTexture, ProfilesWithoutValuesBakeOnes) {
  IESProfile p;
  const IESProfileTexture t = bake(p, nullptr, 4);
  ASSERT_EQ(t.texels.size(), 256u * 256u);
  for (float texel : t.texels) ASSERT_EQ(texel, 1.0f);
}

TEST(IESTexture, PoolBakeMatchesTheSerialOne) {
  IESProfile p;
  fullProfile(p);
  const IESProfileTexture serial = bake(p, nullptr, 1);
  ZUtils::ThreadManager* pool = ZUtils::createThreadManager();
  ASSERT_NE(pool, nullptr);
  const IESProfileTexture threaded = bake(p, pool, 8);
  ZUtils::deleteThreadManager(pool);
  EXPECT_EQ(serial.texels, threaded.texels);
}

// A type B floodlight of 1000 cd x cos^2 of the horizontal angle: towards +x
// (horizontal angle 60 degrees at polar angle 60) a quarter of what it gives
// towards +y (vertical angle 60, horizontal 0).
TEST(IESTexture, TypeBBakeFollowsTheHorizontalAngleTowardsX) {
  IESProfile p;
  ASSERT_TRUE(p.load((std::string(PROSKET_IES_DATA_DIR) + "/type_b_cos2.ies").c_str()).ok());
  const IESProfileTexture t = bake(p, nullptr, 1);
  ASSERT_EQ(t.width, 256);
  ASSERT_EQ(t.height, 256);
  const int column = 85;                               // polar angle 59.9 degrees
  const float towardsX = t.texels[0 * 256 + column];   // azimuth 0.7 degrees
  const float towardsY = t.texels[64 * 256 + column];  // azimuth 90.7 degrees
  EXPECT_NEAR(towardsY * kPi, 1000.0, 20.0);
  EXPECT_NEAR(towardsX / towardsY, 0.25, 0.25 * 0.02);
}

// Every allocation of a bake fails in turn, on a pool and without: an error with
// an empty texture, or the full texture; never a crash or a leak.
TEST(IESTexture, EveryFailedAllocationOfABakeGivesAnErrorOrTheTexture) {
  IESProfile p;
  fullProfile(p);
  const IESProfileTexture reference = bake(p, nullptr, 1);
  for (bool onPool : {false, true}) {
    int errors = 0;
    ZUtils::sweepFailedAllocations([&](int failAt) {
      ZUtils::ThreadManager* pool = onPool ? ZUtils::createThreadManager() : nullptr;
      IESProfileTexture texture;
      ZUtils::ErrorCode error;
      int calls;
      {
        zeth::FailingAllocator failing(failAt);
        error = bakeIESProfileTexture(p, pool, 4, texture);
        calls = failing.calls();
      }
      if (error) {
        ++errors;
        EXPECT_TRUE(texture.texels.empty()) << failAt;
      } else {
        EXPECT_EQ(texture.texels, reference.texels) << failAt;
      }
      ZUtils::deleteThreadManager(pool);
      return calls;
    });
    EXPECT_GT(errors, 0) << "pool " << onPool;
  }
}

}  // namespace
}  // namespace zedx

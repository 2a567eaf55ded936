#include "renderer/lights/ies_texture.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "foundation/thread_manager.h"
#include "renderer/lights/ies_file.h"

namespace zedx {
namespace {

using ZUtils::IESProfile;

constexpr double kPi = 3.14159265358979323846;

void parse(IESProfile& p, const std::string& numbers) {
  ASSERT_EQ(ZUtils::parseIESText(p, "IESNA:LM-63-2002\nTILT=NONE\n" + numbers, "bake.ies"), "");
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
  const IESProfileTexture t = bakeIESProfileTexture(p, nullptr, 1);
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
  const IESProfileTexture t = bakeIESProfileTexture(p, nullptr, 8);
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
  const IESProfileTexture t = bakeIESProfileTexture(p, nullptr, 4);
  ASSERT_EQ(t.texels.size(), 256u * 256u);
  for (float texel : t.texels) ASSERT_EQ(texel, 1.0f);
}

TEST(IESTexture, PoolBakeMatchesTheSerialOne) {
  IESProfile p;
  fullProfile(p);
  const IESProfileTexture serial = bakeIESProfileTexture(p, nullptr, 1);
  ZUtils::ThreadManager* pool = ZUtils::createThreadManager();
  ASSERT_NE(pool, nullptr);
  const IESProfileTexture threaded = bakeIESProfileTexture(p, pool, 8);
  ZUtils::deleteThreadManager(pool);
  EXPECT_EQ(serial.texels, threaded.texels);
}

}  // namespace
}  // namespace zedx

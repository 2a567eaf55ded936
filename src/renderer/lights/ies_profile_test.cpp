#include "renderer/lights/ies_profile.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/failure_sweep.h"
#include "foundation/thread_manager.h"
#include "renderer/lights/ies_file.h"

namespace ZUtils {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kInvPi = 0.31830987f;

using Values = std::function<float(float horizontal, float vertical)>;

std::vector<float> steps(float from, float to, float step) {
  std::vector<float> v;
  for (float a = from; a <= to + 1e-3f; a += step) v.push_back(a);
  return v;
}

// A profile read from a file made of the given grid; candela = f(h, v).
std::unique_ptr<IESProfile> makeProfile(int type, const std::vector<float>& h, const std::vector<float>& v,
                                        const Values& f) {
  std::string text = "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 " + std::to_string(v.size()) + " " +
                     std::to_string(h.size()) + " " + std::to_string(type) + " 2 0 0 0 1 1 100\n";
  char number[32];
  for (float a : v) text += (std::snprintf(number, sizeof number, "%.9g ", a), number);
  text += "\n";
  for (float a : h) text += (std::snprintf(number, sizeof number, "%.9g ", a), number);
  text += "\n";
  for (float ha : h) {
    for (float va : v) text += (std::snprintf(number, sizeof number, "%.9g ", f(ha, va)), number);
    text += "\n";
  }
  auto p = std::make_unique<IESProfile>();
  EXPECT_FALSE(parseIESText(*p, text, "grid.ies"));
  return p;
}

// The flux, with the integration expected to succeed.
float integrate(const IESProfile& p, ThreadManager* pool, int threads) {
  float power = -1.0f;
  EXPECT_FALSE(integrateIESLightPower(p, pool, threads, &power));
  return power;
}

double radians(double degrees) {
  return degrees * kPi / 180.0;
}

// The horizontal angle in degrees that a type-C sample reads for azimuth phi,
// through the fast atan2 it uses.
float readAzimuth(double phi) {
  const float a =
      iesFastAtan2(static_cast<float>(std::sin(radians(phi))), static_cast<float>(std::cos(radians(phi))));
  return static_cast<float>((a < 0 ? a + 2 * kPi : a) * 180.0 / kPi);
}

// Type-C direction at horizontal angle phi and polar angle theta from straight down.
IESProfile::Direction typeC(double phi, double theta) {
  return {static_cast<float>(std::sin(radians(theta)) * std::cos(radians(phi))),
          static_cast<float>(std::sin(radians(theta)) * std::sin(radians(phi))),
          static_cast<float>(-std::cos(radians(theta)))};
}

// Type B: horizontal angle the latitude towards +x, vertical angle about the x axis
// from straight down.
IESProfile::Direction typeB(double horizontal, double vertical) {
  const double c = std::cos(radians(horizontal));
  return {static_cast<float>(std::sin(radians(horizontal))),
          static_cast<float>(c * std::sin(radians(vertical))),
          static_cast<float>(-c * std::cos(radians(vertical)))};
}

// Type A: horizontal angle about the y axis from straight down, vertical angle towards +y.
IESProfile::Direction typeA(double horizontal, double vertical) {
  const double c = std::cos(radians(vertical));
  return {static_cast<float>(c * std::sin(radians(horizontal))),
          static_cast<float>(std::sin(radians(vertical))),
          static_cast<float>(-c * std::cos(radians(horizontal)))};
}

TEST(IESFastMath, ApproximationsStayCloseToTheLibrary) {
  float worstAtan = 0, worstAcos = 0;
  for (int i = 0; i <= 720; ++i) {
    const double a = radians(i * 0.5 - 180.0);
    const float x = static_cast<float>(std::cos(a)), y = static_cast<float>(std::sin(a));
    worstAtan = std::max(worstAtan, std::fabs(iesFastAtan2(y, x) - std::atan2(y, x)));
  }
  for (int i = 0; i <= 2000; ++i) {
    const float v = -1.0f + i * 0.001f;
    worstAcos = std::max(worstAcos, std::fabs(iesFastAcos(v) - std::acos(v)));
  }
  // The azimuth approximation is good to about 0.6 degree, the polar one far better.
  EXPECT_LT(worstAtan, 0.0105f);
  EXPECT_LT(worstAcos, 1e-5f);
  EXPECT_EQ(iesFastAcos(1.0f), 0.0f);
  EXPECT_NEAR(iesFastAcos(-1.0f), kPi, 1e-6);
}

TEST(IESAngleLookup, FindsTheLastAngleNotAboveTheValue) {
  const float a[] = {0, 10, 20, 30};
  const struct {
    float value;
    int index;
  } cases[] = {{-5, 0}, {0, 0}, {5, 0}, {10, 1}, {19.9f, 1}, {20, 2}, {30, 3}, {45, 3}};
  for (const auto& c : cases) EXPECT_EQ(findAngleIndex(a, 4, nullptr, c.value), c.index) << c.value;
  EXPECT_EQ(findAngleIndex(a, 1, nullptr, 25), 0);
}

TEST(IESAngleLookup, CoarseIndexGivesTheSameAnswerAsAFullSearch) {
  for (int count : {113, 181, 361, 1000}) {
    std::vector<float> block(16 + count);
    float* angles = block.data() + 16;
    for (int i = 0; i < count; ++i) angles[i] = i * 0.25f + (i % 3) * 0.01f;
    block[0] = angles[count - 1];
    for (int i = 1; i < 16; ++i) block[i] = angles[count * (16 - i) / 16];
    for (float value = -1.0f; value < count * 0.25f + 1.0f; value += 0.037f) {
      ASSERT_EQ(findAngleIndex(angles, count, block.data(), value),
                findAngleIndex(angles, count, nullptr, value))
          << count << " " << value;
    }
    for (int i = 0; i < count; ++i) ASSERT_EQ(findAngleIndex(angles, count, block.data(), angles[i]), i);
  }
}

TEST(IESAngleLookup, AnglesOutOfOrderStayInsideTheArray) {
  std::vector<float> block(16 + 200);
  float* angles = block.data() + 16;
  for (int i = 0; i < 200; ++i) angles[i] = static_cast<float>((i * 7919) % 200);
  block[0] = angles[199];
  for (int i = 1; i < 16; ++i) block[i] = angles[200 * (16 - i) / 16];
  for (float value = -10; value < 210; value += 0.5f) {
    const int i = findAngleIndex(angles, 200, block.data(), value);
    ASSERT_GE(i, 0);
    ASSERT_LT(i, 200);
  }
}

TEST(IESSample, TypeCPolarAngleRunsFromStraightDown) {
  // Candela equal to the polar angle in degrees.
  auto p = makeProfile(1, {0}, {0, 90, 180}, [](float, float v) { return v; });
  for (int mode : {0, 1, 2}) EXPECT_EQ(p->sample({0, 0, -1}, mode, false), 0.0f) << mode;
  EXPECT_NEAR(p->sample({0, 0, 1}, 1, false), 180.0f * kInvPi, 1e-3f);
  EXPECT_NEAR(p->sample({1, 0, 0}, 1, false), 90.0f * kInvPi, 1e-3f);
  EXPECT_NEAR(p->sample(typeC(123, 45), 1, false), 45.0f * kInvPi, 1e-3f);  // azimuth ignored
  // The lower-hemisphere flag cuts off every upward direction.
  EXPECT_EQ(p->sample({0, 0, 1}, 1, true), 0.0f);
  EXPECT_EQ(p->sample(typeC(30, 91), 1, true), 0.0f);
  EXPECT_NEAR(p->sample(typeC(30, 89), 1, true), 89.0f * kInvPi, 1e-3f);
  EXPECT_EQ(p->sample({0, 0, -1}, 3, false), 0.0f);  // unknown mode
}

TEST(IESSample, TypeCAzimuthAndItsSymmetries) {
  // Candela equal to the horizontal angle, the same at every polar angle.
  const auto byAzimuth = [](float h, float) { return h; };
  auto full = makeProfile(1, steps(0, 360, 45), {0, 180}, byAzimuth);
  auto bilateral = makeProfile(1, steps(0, 180, 45), {0, 180}, byAzimuth);
  auto quadrant = makeProfile(1, steps(0, 90, 15), {0, 180}, byAzimuth);
  auto rotated = makeProfile(1, steps(90, 270, 45), {0, 180}, byAzimuth);
  const struct {
    const IESProfile* profile;
    double phi;
    float expected;  // horizontal angle the direction reads
  } cases[] = {
      {full.get(), 60, 60},      {full.get(), 200, 200},     {full.get(), -30, 330},
      {bilateral.get(), 60, 60}, {bilateral.get(), -60, 60}, {bilateral.get(), 200, 160},
      {quadrant.get(), 30, 30},  {quadrant.get(), 150, 30},  {quadrant.get(), -120, 60},
      {rotated.get(), 90, 90},   {rotated.get(), 180, 180},  {rotated.get(), 250, 250},
      {rotated.get(), -90, 270}, {rotated.get(), 30, 150},   {rotated.get(), -30, 210},
  };
  for (const auto& c : cases) {
    // The fast atan2 is good to about 0.6 degree.
    EXPECT_NEAR(c.profile->sample(typeC(c.phi, 60), 1, false), c.expected * kInvPi, 0.6f * kInvPi) << c.phi;
  }
}

TEST(IESSample, TypeBAnglesAndCutOff) {
  // Candela = 1000 + 10 x horizontal + vertical, so both angles can be read back.
  const Values f = [](float h, float v) { return 1000 + 10 * h + v; };
  auto p = makeProfile(2, steps(-90, 90, 10), steps(-90, 90, 10), f);
  EXPECT_NEAR(p->sample(typeB(30, 0), 1, false), f(30, 0) * kInvPi, 0.01f);
  EXPECT_NEAR(p->sample(typeB(-45, 20), 1, false), f(-45, 20) * kInvPi, 0.01f);
  EXPECT_NEAR(p->sample(typeB(75, -35), 1, false), f(75, -35) * kInvPi, 0.01f);
  // Vertical angles beyond +-90 degrees (the upper half) give no light.
  EXPECT_EQ(p->sample(typeB(0, 120), 1, false), 0.0f);
  EXPECT_EQ(p->sample(typeB(10, -150), 1, false), 0.0f);
  auto folded = makeProfile(2, steps(0, 90, 10), steps(-90, 90, 10), f);
  EXPECT_NEAR(folded->sample(typeB(-40, 15), 1, false), f(40, 15) * kInvPi, 0.01f);
}

TEST(IESSample, TypeAAnglesCutOffAndBilateralFold) {
  const Values f = [](float h, float v) { return 1000 + 10 * h + v; };
  auto p = makeProfile(3, steps(-90, 90, 10), steps(-90, 90, 10), f);
  EXPECT_NEAR(p->sample(typeA(30, 0), 1, false), f(30, 0) * kInvPi, 0.01f);
  EXPECT_NEAR(p->sample(typeA(-45, 20), 1, false), f(-45, 20) * kInvPi, 0.01f);
  EXPECT_EQ(p->sample(typeA(135, 0), 1, false), 0.0f);
  // A bilateral type-A profile mirrors the lateral angle: both sides are lit.
  auto folded = makeProfile(3, steps(0, 90, 10), steps(-90, 90, 10), f);
  EXPECT_NEAR(folded->sample(typeA(40, 15), 1, false), f(40, 15) * kInvPi, 0.01f);
  EXPECT_NEAR(folded->sample(typeA(-40, 15), 1, false), f(40, 15) * kInvPi, 0.01f);
}

TEST(IESSample, UnknownTypesAndMissingValuesAreUniform) {
  auto unknown = makeProfile(4, {0}, {0, 180}, [](float, float) { return 50; });
  EXPECT_EQ(unknown->sample({0, 0, -1}, 1, false), 1.0f);
  IESProfile empty;
  empty.flags = IESProfile::kTypeC;
  EXPECT_EQ(empty.sample({0, 0, -1}, 2, false), 1.0f);
}

TEST(IESSample, NearestTakesTheGridPointAtOrBelow) {
  auto p = makeProfile(1, {0}, {0, 10, 20, 30, 180}, [](float, float v) { return v + 1; });
  EXPECT_NEAR(p->sample(typeC(0, 15), 0, false), 11 * kInvPi, 1e-5f);
  EXPECT_NEAR(p->sample(typeC(0, 29.9), 0, false), 21 * kInvPi, 1e-5f);
  EXPECT_NEAR(p->sample(typeC(0, 31), 0, false), 31 * kInvPi, 1e-5f);
}

TEST(IESSample, BilinearBlendsTheFourNeighbours) {
  // Irregular grid; bilinear is exact on a function linear in each angle.
  const Values f = [](float h, float v) { return 100 + 2 * h + 3 * v + 0.05f * h * v; };
  auto p = makeProfile(1, {0, 20, 50, 90}, {0, 5, 25, 60, 90}, f);
  for (auto [h, v] : {std::pair{10.0, 3.0}, {35.0, 40.0}, {80.0, 89.0}, {20.0, 5.0}}) {
    EXPECT_NEAR(p->sample(typeC(h, v), 1, false), f(readAzimuth(h), v) * kInvPi, 1e-3f) << h << " " << v;
  }
}

TEST(IESSample, CubicIsExactOnQuadraticsInEachAngle) {
  // On evenly spaced grids the four-point curve reproduces quadratics, so the
  // cubic mode must match the function between grid points.
  const Values f = [](float h, float v) {
    const float x = h / 10, y = v / 10;
    return 50 + x * x + 2 * y * y + x * y;
  };
  const Values linearInH = [](float h, float v) { return 50 + h / 10 + (v / 10) * (v / 10); };
  const Values linearInV = [](float h, float v) { return 50 + (h / 10) * (h / 10) + v / 10; };
  auto both = makeProfile(1, steps(0, 180, 10), steps(0, 180, 10), f);
  auto fewPlanes = makeProfile(1, {0, 90, 180}, steps(0, 180, 10), linearInH);
  auto fewPolar = makeProfile(1, steps(0, 180, 10), {0, 90, 180}, linearInV);
  const struct {
    const IESProfile* profile;
    const Values* f;
    double h, v;
  } cases[] = {
      {both.get(), &f, 45, 55},
      {both.get(), &f, 123, 77},
      {both.get(), &f, 12.5, 165},
      {fewPlanes.get(), &linearInH, 30, 55},
      {fewPlanes.get(), &linearInH, 150, 123},
      {fewPolar.get(), &linearInV, 45, 30},
      {fewPolar.get(), &linearInV, 123, 140},
  };
  for (const auto& c : cases) {
    const float expected = (*c.f)(readAzimuth(c.h), c.v) * kInvPi;
    EXPECT_NEAR(c.profile->sample(typeC(c.h, c.v), 2, false), expected, 1e-4f * expected)
        << c.h << " " << c.v;
    const int hi = findAngleIndex(c.profile->horizontalAngles(), c.profile->horizontalCount, nullptr, c.h);
    const int vi = findAngleIndex(c.profile->verticalAngles(), c.profile->verticalCount, nullptr, c.v);
    EXPECT_NEAR(c.profile->interpolate(c.h, c.v, hi, vi), (*c.f)(c.h, c.v), 1e-5f * (*c.f)(c.h, c.v))
        << c.h << " " << c.v;
  }
  // Few planes and few polar angles together fall back to bilinear.
  auto small = makeProfile(1, {0, 90, 180}, {0, 90, 180}, [](float h, float v) { return h + v; });
  EXPECT_NEAR(small->interpolate(30, 60, 0, 0), 90.0f, 1e-3f);
  EXPECT_EQ(both->interpolate(30, 60, 19, 0), 0.0f);  // index past the last plane
  EXPECT_EQ(both->interpolate(30, 60, 0, -1), 0.0f);
}

TEST(IESSample, CubicReproducesGridValuesAndLinesOnUnevenGrids) {
  EXPECT_FLOAT_EQ(cubicInterpolate(0, 1, 3, 4, 5, 7, 2, 9, 1), 7.0f);
  EXPECT_FLOAT_EQ(cubicInterpolate(0, 1, 3, 4, 5, 7, 2, 9, 3), 2.0f);
  for (float x : {1.0f, 1.5f, 2.2f, 3.0f}) {
    EXPECT_NEAR(cubicInterpolate(0, 1, 3, 4, 0, 2, 6, 8, x), 2 * x, 1e-5f) << x;
    EXPECT_NEAR(cubicInterpolate(-2, 1, 3, 7, -4, 2, 6, 14, x), 2 * x, 1e-4f) << x;
  }
}

TEST(IESSample, SinglePlaneInterpolatesOnlyVertically) {
  auto p = makeProfile(1, {0}, steps(0, 180, 15), [](float, float v) { return 10 + v; });
  for (int mode : {1, 2}) {
    for (double phi : {0.0, 77.0, 200.0}) {
      EXPECT_NEAR(p->sample(typeC(phi, 52.5), mode, false), 62.5f * kInvPi, 1e-3f) << mode << " " << phi;
    }
  }
}

TEST(IESSample, AzimuthWrapsFrom350To360) {
  // Planes every 10 degrees ending at 350: between 350 and 360 the next plane is 0.
  auto p = makeProfile(1, steps(0, 350, 10), {0, 180},
                       [](float h, float) { return h == 0 ? 100.0f : (h == 350 ? 200.0f : 150.0f); });
  for (double phi : {351.0, 352.5, 355.0, 359.0}) {
    const float u = (readAzimuth(phi) - 350.0f) / 10.0f;
    EXPECT_NEAR(p->sample(typeC(phi, 90), 1, false), (200.0f * (1 - u) + 100.0f * u) * kInvPi, 1e-3f) << phi;
  }
  const float cubic = p->sample(typeC(355, 90), 2, false);
  EXPECT_GT(cubic, 100.0f * kInvPi);
  EXPECT_LT(cubic, 200.0f * kInvPi);
  // Cubic on a quadratic across the wrap: abscissae reduce modulo 360.
  auto q = makeProfile(1, steps(0, 350, 10), {0, 180}, [](float h, float) {
    const float d = (h > 180 ? h - 360 : h) / 10;  // -17 .. 18, continuous through 0
    return 500 + d * d;
  });
  EXPECT_NEAR(q->interpolate(355, 90, 35, 0), 500.25f, 1e-2f);
}

TEST(IESSample, OutsideTheGridHoldsTheEdgeValue) {
  // Polar angles 90 to 180 only: directions below them read the 90 degree value
  // instead of extrapolating the slope.
  auto up = makeProfile(1, {0}, {90, 100, 110, 120, 180}, [](float, float v) { return 1000 - 5 * v; });
  for (int mode : {1, 2}) EXPECT_NEAR(up->sample(typeC(0, 30), mode, false), 550 * kInvPi, 1e-2f) << mode;
  auto planes = makeProfile(2, steps(-45, 45, 15), {-90, 0, 90}, [](float h, float) { return 100 + h; });
  for (int mode : {1, 2}) {
    EXPECT_NEAR(planes->sample(typeB(-60, 0), mode, false), 55 * kInvPi, 1e-2f) << mode;
  }
}

TEST(IESIntegratedLightPower, UniformOneCandelaIsFourPi) {
  auto p = makeProfile(1, {0}, {0, 90, 180}, [](float, float) { return 1; });
  EXPECT_NEAR(p->getIntegratedLightPower(), 4 * kPi, 4 * kPi * 1e-4);
  EXPECT_EQ(p->integratedLightPower, p->getIntegratedLightPower());
  // The same with many planes and a coarse-indexed polar grid.
  auto fine = makeProfile(1, steps(0, 360, 2.5f), steps(0, 180, 1), [](float, float) { return 1; });
  EXPECT_NEAR(fine->getIntegratedLightPower(), 4 * kPi, 4 * kPi * 1e-4);
}

TEST(IESIntegratedLightPower, RowsSharedOnThePoolGiveTheSameSum) {
  auto p = makeProfile(1, steps(0, 360, 15), steps(0, 180, 5), [](float h, float v) { return 1 + h * v; });
  const float serial = integrate(*p, nullptr, 1);
  ZUtils::ThreadManager* pool = ZUtils::createThreadManager();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(integrate(*p, pool, 8), serial);
  EXPECT_EQ(p->integratedLightPower, -1.0f);  // the free function does not store
  // The profile's own entry point uses its pool with the default thread count.
  p->workerPool = pool;
  EXPECT_EQ(p->getIntegratedLightPower(), serial);
  EXPECT_EQ(p->integratedLightPower, serial);
  ZUtils::deleteThreadManager(pool);
}

TEST(IESIntegratedLightPower, LambertianDownlightIsPiTimesPeak) {
  auto p = makeProfile(1, {0}, steps(0, 90, 1),
                       [](float, float v) { return static_cast<float>(1000 * std::cos(radians(v))); });
  EXPECT_NEAR(p->getIntegratedLightPower(), 1000 * kPi, 1000 * kPi * 5e-3);
  IESProfile empty;
  EXPECT_NEAR(empty.getIntegratedLightPower(), 4 * kPi * kPi, 1e-3);  // 1 wherever there are no values
}

// Every allocation of an integration fails in turn, on a pool and without: an
// error, or the flux. A small grid keeps the sweep quick.
TEST(IESIntegratedLightPower, EveryFailedAllocationGivesAnErrorOrTheFlux) {
  constexpr int kSteps = 40;
  auto p = makeProfile(1, steps(0, 360, 15), steps(0, 180, 5), [](float h, float v) { return 1 + h * v; });
  float reference = -1.0f;
  ASSERT_FALSE(integrateIESLightPower(*p, nullptr, 1, &reference, kSteps));
  for (bool onPool : {false, true}) {
    int errors = 0;
    sweepFailedAllocations([&](int failAt) {
      ThreadManager* pool = onPool ? createThreadManager() : nullptr;
      float power = -1.0f;
      ErrorCode error;
      int calls;
      {
        zeth::FailingAllocator failing(failAt);
        error = integrateIESLightPower(*p, pool, 4, &power, kSteps);
        calls = failing.calls();
      }
      if (error) {
        ++errors;
        EXPECT_EQ(power, -1.0f) << failAt;
      } else {
        EXPECT_EQ(power, reference) << failAt;
      }
      deleteThreadManager(pool);
      return calls;
    });
    EXPECT_GT(errors, 0) << "pool " << onPool;
  }
  // The profile's own entry point answers -1 and stores nothing.
  zeth::FailingAllocator failing(1, true);
  EXPECT_EQ(p->getIntegratedLightPower(), -1.0f);
  EXPECT_EQ(p->integratedLightPower, -1.0f);
}

}  // namespace
}  // namespace ZUtils

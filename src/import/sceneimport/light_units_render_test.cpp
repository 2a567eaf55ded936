// Lights in physical units through the import and frames, against the scene's own numbers
// and physics (never the GPU record): a diffuse plane of albedo 0.5 under one light 2 m up
// (data/scenes/lights/), its radiance at a point from E = I cos / d^2 for points, the sphere's
// and the rectangle's closed forms, and the IES file's own candela table; the sky in the
// scene's colour space against the sky integrated in that space; and hostile light values.
#include "import/sceneimport/file_core.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/thread_manager.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/lights/photometric_file_manager.h"
#include "renderer/lights/sky_model.h"
#include "renderer/lights/sun_cached_data.h"

namespace zedx {
namespace {

using testing::FileCore;
using testing::kPi;
using testing::replaced;

constexpr double kRho = 0.5, kHeight = 2;

std::string lightsFile(const std::string& name) {
  std::ifstream in(std::string(PROSKET_DATA_DIR) + "/scenes/lights/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// A core lit by the scene's lights alone, its folder holding the files the scenes include.
class LightsCore : public FileCore {
 public:
  LightsCore() {
    for (const char* name : {"base.inc", "downlight_type_c.ies", "uniform_100cd.ies"}) write(name, lightsFile(name));
    CoreSettings* s = core->readSettings();
    s->gi = 0;
    s->clampSecondary = 0;
    s->envColor[0] = s->envColor[1] = s->envColor[2] = 0;
    core->applySettings();
  }
  // The plane's radiance at (x, y) in a 0.05-degree view from 45 degrees above, and its noise.
  std::array<swd::float3, 2> at(double x, double y, int frames) {
    ViewParams& view = core->scene().view.params;
    const float c = std::sqrt(0.5f), distance = 42.4264f;
    view.axisX = {1, 0, 0};
    view.axisY = {0, c, c};
    view.axisZ = {0, -c, c};
    view.position = {float(x), float(y) - distance * c, distance * c};
    view.fov = 0.05f;
    view.changed = 1;
    const testing::Accumulation a = render(frames);
    EXPECT_FALSE(a.pixels.empty());
    return {a.mean(), a.noise()};
  }
};

// The plane's radiance at (x, y) under a point of intensity I at height h above the origin.
double pointLight(double intensity, double x, double y, double h = kHeight) {
  const double d2 = x * x + y * y + h * h;
  return kRho / kPi * intensity * (h / std::sqrt(d2)) / d2;
}

// The plane's radiance at the origin under a Lambertian polygon of radiance L (Lambert's
// contour formula).
double polygon(double radiance, const std::vector<std::array<double, 3>>& corners) {
  auto unit = [](std::array<double, 3> a) {
    const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return std::array<double, 3>{a[0] / l, a[1] / l, a[2] / l};
  };
  double total = 0;
  for (size_t i = 0; i < corners.size(); ++i) {
    const auto a = unit(corners[i]), b = unit(corners[(i + 1) % corners.size()]);
    const double cosine = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0);
    const std::array<double, 3> n = unit({a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]});
    total += std::acos(cosine) * n[2];
  }
  return kRho / kPi * radiance * std::fabs(total) / 2;
}

// A type C file's candela towards a polar angle from straight down and an azimuth (degrees),
// by linear interpolation of its table (multiplier 1, one lamp).
class CandelaTable {
 public:
  explicit CandelaTable(const std::string& text) {
    std::istringstream in(text.substr(text.find("TILT=NONE") + 9));
    std::vector<double> n;
    for (double v; in >> v;) n.push_back(v);
    const size_t verticals = size_t(n.at(3)), horizontals = size_t(n.at(4));
    const size_t at = 13;
    vertical_.assign(n.begin() + at, n.begin() + at + verticals);
    horizontal_.assign(n.begin() + at + verticals, n.begin() + at + verticals + horizontals);
    for (size_t h = 0; h < horizontals; ++h) {
      const auto row = n.begin() + at + verticals + horizontals + h * verticals;
      rows_.emplace_back(row, row + verticals);
    }
  }
  double operator()(double polar, double azimuth) const {
    std::vector<double> column;
    for (const auto& row : rows_) column.push_back(lerp(vertical_, row, polar));
    if (horizontal_.size() == 1) return column[0];
    double a = std::fmod(azimuth, 360.0);
    if (horizontal_.back() <= 90) {  // quadrant symmetry
      if (a > 180) a = 360 - a;
      if (a > 90) a = 180 - a;
    }
    return lerp(horizontal_, column, a);
  }
  double peak() const {
    double m = 0;
    for (const auto& row : rows_)
      for (double v : row) m = std::max(m, v);
    return m;
  }

 private:
  static double lerp(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
    if (x <= xs.front()) return ys.front();
    for (size_t i = 0; i + 1 < xs.size(); ++i)
      if (x <= xs[i + 1]) return ys[i] + (x - xs[i]) / (xs[i + 1] - xs[i]) * (ys[i + 1] - ys[i]);
    return ys.back();
  }
  std::vector<double> vertical_, horizontal_;
  std::vector<std::vector<double>> rows_;
};

// Each light kind in each unit it reads, one point of the plane against its closed form.
TEST(LightUnitRenders, PlaneUnderEachLightMatchesItsClosedForm) {
  const double cone = 2 * kPi * (1 - std::cos(0.5));  // a 1 rad cone's solid angle
  const double sphereRadius = 0.05, s = 0.25;          // the rectangle's half size
  const std::vector<std::array<double, 3>> rect = {{-s, -s, kHeight}, {s, -s, kHeight}, {s, s, kHeight}, {-s, s, kHeight}};
  const double area = (2 * s) * (2 * s);
  const std::string omni = lightsFile("omni_cd.zescene"), spot = lightsFile("spot_lm.zescene");
  const std::string sphere = lightsFile("sphere_lm.zescene"), rectangle = lightsFile("rect_lm.zescene");
  const std::string watts = "intensity = " + std::to_string(100.0 / 683.0) + "; units = 3;";
  const CandelaTable table(lightsFile("downlight_type_c.ies"));
  const double theta = std::atan(1 / kHeight) * 180 / kPi;  // towards a point 1 m off the axis
  const std::string iesTable = lightsFile("ies_table.zescene");
  const struct {
    const char* what;
    std::string text;
    int frames;
    double x, y, expected;
  } cases[] = {
      {"omni 100 cd, below", omni, 8, 0, 0, pointLight(100, 0, 0)},
      {"omni 100 cd, 1.5 m aside", omni, 8, 1.5, 0, pointLight(100, 1.5, 0)},
      {"omni 100 lm", lightsFile("omni_lm.zescene"), 8, 0, 0, pointLight(100 / (4 * kPi), 0, 0)},
      {"omni 100/683 W", lightsFile("omni_w.zescene"), 8, 0, 0, pointLight(100 / (4 * kPi), 0, 0)},
      {"spot 100 cd", replaced(spot, "units = 1;", "units = 0;"), 8, 0, 0, pointLight(100, 0, 0)},
      {"spot 100 lm, cone 1 rad", spot, 8, 0, 0, pointLight(100 / cone, 0, 0)},
      {"spot 100/683 W", replaced(spot, "intensity = 100; units = 1;", watts), 8, 0, 0, pointLight(100 / cone, 0, 0)},
      {"sphere of radiance 100", replaced(sphere, "units = 1;", "units = 0;"), 32, 0, 0,
       kRho / kPi * 100 * kPi * sphereRadius * sphereRadius / (kHeight * kHeight)},
      {"sphere 100 lm", sphere, 32, 0, 0, pointLight(100 / (4 * kPi), 0, 0)},
      {"sphere 100/683 W", replaced(sphere, "intensity = 100; units = 1;", watts), 32, 0, 0,
       pointLight(100 / (4 * kPi), 0, 0)},
      {"rectangle of radiance 100", replaced(rectangle, "units = 1;", "units = 0;"), 32, 0, 0, polygon(100, rect)},
      {"rectangle 100 lm", rectangle, 32, 0, 0, polygon(100 / (kPi * area), rect)},
      {"rectangle 100/683 W", replaced(rectangle, "intensity = 100; units = 1;", watts), 32, 0, 0,
       polygon(100 / (kPi * area), rect)},
      {"disc of radiance 100", replaced(replaced(rectangle, "units = 1;", "units = 0;"), "u_size", "is_disc = 1; u_size"), 32,
       0, 0, kRho / kPi * 100 * kPi * s * s / (kHeight * kHeight + s * s)},
      {"disc 100 lm", replaced(rectangle, "u_size", "is_disc = 1; u_size"), 32, 0, 0,
       kRho / kPi * 100 / (kPi * kPi * s * s) * kPi * s * s / (kHeight * kHeight + s * s)},
      {"directional 2, straight down",
       lightsFile("base.inc") + "MayaLightDirect l { intensity = 2; color = AColor(1, 1, 1, 1); transform = "
                                "Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0, 0, 2)); }\n",
       8, 0, 0, kRho / kPi * 2},
      {"IES 1800 lm from its table, +x", iesTable, 8, 1, 0, pointLight(table(theta, 0), 1, 0)},
      {"IES 1800 lm from its table, +y", iesTable, 8, 0, 1, pointLight(table(theta, 90), 0, 1)},
      {"IES peak rescaled to 500 cd",
       replaced(iesTable, "power = 1800;", "power = 0; rescale_max_intensty = 1; new_max_intensity = 500;"), 8, 1, 0,
       pointLight(500 * table(theta, 0) / table.peak(), 1, 0)},
      {"IES 1000 lm, uniform profile", lightsFile("ies_uniform.zescene"), 8, 0, 0, pointLight(1000 / (4 * kPi), 0, 0)},
      {"IES 1000 lm, file missing", lightsFile("ies_missing.zescene"), 8, 0, 0, pointLight(1000 / (4 * kPi), 0, 0)},
  };
  LightsCore rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rig.load(c.text, false));
    const auto [mean, noise] = rig.at(c.x, c.y, c.frames);
    EXPECT_NEAR(mean.y, c.expected, std::max(0.01 * c.expected, 3.0 * noise.y));
  }
}

// The flux the IES lights' power modes divide by, against a quadrature of the file's own
// table: the downlight (linear), a uniform 100 cd (400 pi) and I0 cos below (pi I0).
TEST(LightUnitRenders, IesFluxIsTheIntegralOfItsTable) {
  std::string lambert = "IESNA:LM-63-2002\nTILT=NONE\n1 -1 1 37 1 1 2 0 0 0\n1 1 0\n";
  std::string values;
  for (int k = 0; k <= 36; ++k) {
    lambert += std::to_string(5 * k) + (k < 36 ? " " : "\n");
    values += std::to_string(k <= 18 ? 200 * std::cos(5 * k * kPi / 180) : 0.0) + (k < 36 ? " " : "\n");
  }
  lambert += "0\n" + values;
  const std::string folder = ::testing::TempDir();
  std::ofstream(folder + "lambert.ies") << lambert;
  std::ofstream(folder + "uniform_100cd.ies") << lightsFile("uniform_100cd.ies");
  std::ofstream(folder + "downlight_type_c.ies") << lightsFile("downlight_type_c.ies");
  auto quadrature = [](const CandelaTable& table) {
    constexpr int kPolar = 1800, kAzimuth = 360;
    double sum = 0;
    for (int i = 0; i < kPolar; ++i) {
      const double polar = (i + 0.5) * 180.0 / kPolar;
      double ring = 0;
      for (int j = 0; j < kAzimuth; ++j) ring += table(polar, (j + 0.5) * 360.0 / kAzimuth);
      sum += ring / kAzimuth * 2 * kPi * std::sin(polar * kPi / 180) * (kPi / kPolar);
    }
    return sum;
  };
  const struct {
    const char* file;
    double closed;  // < 0: none
  } cases[] = {{"downlight_type_c.ies", -1}, {"uniform_100cd.ies", 400 * kPi}, {"lambert.ies", 200 * kPi}};
  PhotometricFileManager manager(nullptr, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(folder + c.file);
    std::stringstream text;
    text << in.rdbuf();
    const double integral = quadrature(CandelaTable(text.str()));
    if (c.closed > 0) EXPECT_NEAR(integral, c.closed, 0.005 * c.closed) << "the quadrature itself";
    RefCountedID id = manager.loadIESFile((folder + c.file).c_str(), nullptr);
    ASSERT_TRUE(manager.isLoaded(id));
    EXPECT_NEAR(manager.entry(id.index())->summary.integratedLightPower, integral, 0.01 * integral);
  }
}

// What the plane gets from the sunsky scenes' sky (turbidity 3, the sun 30 degrees up behind
// a black filter) baked in that colour space.
std::array<double, 3> skyPlane(int colorSpace) {
  SunSkyParams p;
  p.skyModel = 3;
  p.turbidity = 3;
  p.colorSpace = colorSpace;
  p.sunDirection = {0.0f, -0.8660254f, 0.5f};
  p.blendSine = std::cos((90.0f - 5.7391706f) * float(kPi) / 180.0f);
  p.groundAlbedo = {0.2f, 0.2f, 0.2f};
  p.filterColor = {0.0f, 0.0f, 0.0f};
  SunSkyModel sky;
  sky.init(p);
  std::vector<float> texels(size_t(kSkyTextureSize) * kSkyTextureSize * 3);
  bakeSkyTexels(nullptr, 1, texels.data(), sky, nullptr);
  std::array<double, 3> e = {0, 0, 0};
  for (int r = 0; r < kSkyTextureSize; ++r)
    for (int c = 0; c < kSkyTextureSize; ++c) {
      const ZUtils::Vector3f d = skyTexelDirection(r, c);
      if (d.z <= 0) continue;
      const double solidAngle = std::sin(std::acos(std::min(1.0, double(d.z)))) * (kPi / kSkyTextureSize) *
                                (2 * kPi / kSkyTextureSize);
      for (int k = 0; k < 3; ++k) e[size_t(k)] += texels[(size_t(r) * kSkyTextureSize + c) * 3 + k] * d.z * solidAngle;
    }
  for (double& v : e) v *= kRho / kPi;
  return e;
}

// One colour space a scene, the units' (sRGB when not given), for the sun and the sky bake
// alike; two scenes of different spaces in one core.
TEST(LightUnitRenders, SkyIsInTheScenesColourSpace) {
  const std::array<double, 3> spaces[2] = {skyPlane(0), skyPlane(1)};
  ASSERT_GT(std::fabs(spaces[0][0] / spaces[1][0] - 1), 0.1) << "the two spaces tell apart";
  const struct {
    const char* scene;
    int space;
  } cases[] = {{"sunsky_space0.zescene", 0}, {"sunsky.zescene", 1}, {"sunsky_space1.zescene", 1}, {"sunsky_space0.zescene", 0}};
  LightsCore rig;
  CoreSettings* s = rig.core->readSettings();
  s->lightsOn = 0;
  rig.core->applySettings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene);
    ASSERT_TRUE(rig.load(lightsFile(c.scene)));
    EXPECT_EQ(rig.core->scene().settings.rgbColorSpace, c.space);
    const auto [mean, noise] = rig.at(0, 0, 32);
    const double got[3] = {mean.x, mean.y, mean.z};
    const double spread[3] = {noise.x, noise.y, noise.z};
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[k], spaces[c.space][size_t(k)], std::max(0.03 * spaces[c.space][size_t(k)], 3 * spread[k]))
          << "channel " << k;
  }
}

bool sound(const swd::float3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && v.x >= 0 && v.y >= 0 && v.z >= 0;
}

// Negative, zero-size and overflowing values: no negative or infinite light reaches the
// records or the plane; a turbidity outside 2..20 gives the sun of the nearest end.
TEST(LightUnitRenders, HostileLightValuesStaySound) {
  LightsCore rig;
  const struct {
    const char* scene;
    bool leftOut;  // its colour is not finite: no record, logged
  } cases[] = {{"bad_negative_color.zescene", false}, {"bad_zero_rect_lm.zescene", true}, {"bad_zero_sphere_lm.zescene", true},
               {"bad_zero_cone_lm.zescene", true}, {"bad_huge_omni.zescene", true}};
  for (const auto& [scene, leftOut] : cases) {
    SCOPED_TRACE(scene);
    testing::CapturedLog log;
    ASSERT_TRUE(rig.load(lightsFile(scene), false));
    const auto [mean, noise] = rig.at(0, 0, 2);
    EXPECT_TRUE(sound(mean));
    // One line a build of the records: the load's and the frames'.
    EXPECT_EQ(log.count("Light 'l' has a colour that is not finite and is left out.") > 0, leftOut);
    EXPECT_EQ(rig.core->scene().gpuLights.records().count(), leftOut ? 0 : 1);
    const auto& records = rig.core->scene().gpuLights.records();
    for (int32_t i = 0; i < records.count(); ++i) EXPECT_TRUE(sound(records[i].color)) << "record " << i;
  }
  // The colour (-1, 2, 3) x 5 emits (0, 10, 15) from 1.5 m up.
  ASSERT_TRUE(rig.load(lightsFile("bad_negative_color.zescene"), false));
  const auto [mean, noise] = rig.at(0, 0, 4);
  EXPECT_EQ(mean.x, 0.0f);
  EXPECT_NEAR(mean.y, pointLight(10, 0, 0, 1.5), 0.01 * pointLight(10, 0, 0, 1.5));

  auto sunColour = [&](const std::string& text) {
    EXPECT_TRUE(rig.load(text, false));
    rig.at(0, 0, 1);
    const HLSLLightData* r = rig.record(kLightSun);
    EXPECT_NE(r, nullptr);
    return r ? r->color : swd::float3{-1, -1, -1};
  };
  const std::string low = lightsFile("sun_turbidity_m50.zescene");
  const struct {
    const char* what;
    std::string outside, edge;
  } turbidities[] = {
      {"-50", low, lightsFile("sun_turbidity_2.zescene")},
      {"0", replaced(low, "turbidity = -50;", "turbidity = 0;"), lightsFile("sun_turbidity_2.zescene")},
      {"100", lightsFile("sun_turbidity_100.zescene"), lightsFile("sun_turbidity_20.zescene")},
  };
  for (const auto& t : turbidities) {
    SCOPED_TRACE(t.what);
    const swd::float3 a = sunColour(t.outside), b = sunColour(t.edge);
    EXPECT_GT(b.y, 0.0f);
    EXPECT_FLOAT_EQ(a.x, b.x);
    EXPECT_FLOAT_EQ(a.y, b.y);
    EXPECT_FLOAT_EQ(a.z, b.z);
  }
}

}  // namespace
}  // namespace zedx

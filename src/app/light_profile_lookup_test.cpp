// The light editor's photometric summary read from a loaded scene's lights.
#include "import/sceneimport/file_core.h"  // first: the thread header before Direct3D

#include "app/light_profile_lookup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// A missing or empty file is recorded as a failure, but the empty text is still returned and the
// test goes on.
std::string lightsFile(const std::string& name) {
  std::ifstream in(std::string(PROSKET_DATA_DIR) + "/scenes/lights/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// Writes the include file and the IES profile before a test calls load, so that a scene naming
// them can find them.
class LightsScene : public zedx::testing::FileCore {
 public:
  LightsScene() {
    for (const char* name : {"base.inc", "uniform_100cd.ies"}) write(name, lightsFile(name));
  }
  // Walks the table because an index below count() may hold no light; -1 means there is none,
  // which the tests reject with ASSERT_GE.
  int firstLight() const {
    const zedx::LightTable& lights = core->scene().lights;
    for (int i = 0; i < lights.count(); ++i)
      if (lights.find(i)) return i;
    return -1;
  }
};

// Covers the whole path from a loaded scene to the copied figures. The integrated power may differ
// by 1 percent, about 12.6 around 1256.6.
TEST(LightProfileLookup, AnIesLightGivesItsProfilesFigures) {
  LightsScene rig;
  ASSERT_TRUE(rig.load(lightsFile("ies_uniform.zescene")));
  const int light = rig.firstLight();
  ASSERT_GE(light, 0);
  const LightProfileInfo info = lightProfileInfo(rig.core->scene(), light);
  EXPECT_FLOAT_EQ(100.0f, info.maxIntensity);
  // 100 cd in every direction: 4 pi 100 lm over the sphere.
  EXPECT_NEAR(4 * zedx::testing::kPi * 100, info.integratedPower, 0.01 * 4 * zedx::testing::kPi * 100);
}

TEST(LightProfileLookup, OtherLightsAndIndicesGiveZeros) {
  LightsScene rig;
  ASSERT_TRUE(rig.load(lightsFile("omni_cd.zescene")));
  const int light = rig.firstLight();
  ASSERT_GE(light, 0);
  // Covers both early exits: a light that exists without a profile, then indices below and beyond
  // the table.
  for (int index : {light, -1, light + 1000}) {
    const LightProfileInfo info = lightProfileInfo(rig.core->scene(), index);
    EXPECT_EQ(0.0f, info.maxIntensity) << index;
    EXPECT_EQ(0.0f, info.integratedPower) << index;
    EXPECT_EQ(0.0f, info.prescribedPower) << index;
  }
}

}  // namespace

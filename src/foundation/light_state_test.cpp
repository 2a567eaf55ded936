/*
 * Checks that light records behave as values: their two path strings keep correct counts through
 * self-assignment, copying and destruction, a null path can be copied and read, and a fresh entry
 * holds the documented defaults. Most checks read the counts from the strings, while
 * ReleaseCounter hooks one string's block to see the moment it is freed. The hook keeps its state
 * in statics, so one string can be watched at a time.
 */
#include "foundation/light_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using zedx::Light;
using zedx::LightEntry;

// Counts how often a string's block is freed (its text buffer goes through the same
// release function first).
struct ReleaseCounter {
  static inline int releases = 0;
  static inline void* watched = nullptr;
  static inline void (*original)(void*) = nullptr;
  // The address is compared before the call is passed on, because the memory is gone afterwards.
  // The text buffer arrives here as well but has another address, so it is not counted.
  static void release(void* memory) {
    if (memory == watched) ++releases;
    original(memory);
  }
  // The hook sits in the shared block, so it also covers copies made earlier or later. The
  // original function has to be saved before it is replaced; watching the same block twice would
  // save the hook itself and make release call itself without end.
  static void watch(const ZUtils::RefString& s) {
    watched = s.block();
    original = s.block()->release;
    s.block()->release = &ReleaseCounter::release;
    releases = 0;
  }
};

TEST(LightStateTest, AssigningToItselfOrASharedPathKeepsTheCounts) {
  LightEntry a;
  zedx::initLightEntry(a);
  a.light.texturePath = ZUtils::RefString("/maps/window.png");
  LightEntry& self = a;
  // The path has a single owner here, so an assignment that released the old string before taking
  // the new one would free the text it is about to share.
  a = self;
  EXPECT_EQ(a.light.texturePath.refCount(), 1);
  EXPECT_EQ(a.light.iesFile.refCount(), 1);

  LightEntry b = a;  // shares both paths
  EXPECT_EQ(a.light.texturePath.refCount(), 2);
  // Here b already shares both strings with a: one count is given up and one taken, so each stays
  // at 2.
  b = a;
  EXPECT_EQ(a.light.texturePath.refCount(), 2);
  EXPECT_EQ(a.light.iesFile.refCount(), 2);
  EXPECT_STREQ(b.light.texturePath.text(), "/maps/window.png");

  // Another path releases the old one; the entry's own fields come along.
  LightEntry c;
  zedx::initLightEntry(c);
  c.uid = 7;
  c.tracked = true;
  b = c;
  EXPECT_EQ(a.light.texturePath.refCount(), 1);
  EXPECT_EQ(b.uid, 7);
  EXPECT_TRUE(b.tracked);
}

TEST(LightStateTest, CopiesOfADefaultRecordFreeItsPhotometricPathOnce) {
  {
    Light original;
    zedx::initLightDefaults(original);
    ReleaseCounter::watch(original.iesFile);
    {
      Light copy = original;
      Light assigned;
      zedx::initLightDefaults(assigned);
      assigned = copy;
      // The three holders are original, copy and assigned. The string that assigned had from its
      // own defaults went at the assignment, but its block is not the watched one.
      EXPECT_EQ(original.iesFile.refCount(), 3);
    }
    // Leaving the inner scope dropped two of the three holders, which must lower the count without
    // freeing the block.
    EXPECT_EQ(ReleaseCounter::releases, 0);
    EXPECT_EQ(original.iesFile.refCount(), 1);
  }
  EXPECT_EQ(ReleaseCounter::releases, 1);
}

TEST(LightStateTest, ANullTexturePathReadsAsEmpty) {
  Light light;
  zedx::initLightDefaults(light);
  // A default-constructed RefString has no block, so copying the record has no count to raise, and
  // text() still answers a readable empty string instead of a null pointer.
  light.texturePath = ZUtils::RefString();
  const Light copy = light;
  EXPECT_STREQ(copy.texturePath.text(), "");
  EXPECT_EQ(copy.texturePath.refCount(), 0);
  EXPECT_STREQ(copy.iesFile.text(), "");
}

// The names the scene import's parameters and the editor's controls are documented
// under, and the members that hold them, with the defaults a fresh entry has.
TEST(LightStateTest, DocumentedNamesMapOntoTheRecordWithTheirDefaults) {
  LightEntry e;
  zedx::initLightEntry(e);
  const Light& l = e.light;
  // Each reader returns a double so that bool, integer and float members fit one table; these
  // conversions are exact, so equality can be tested without a tolerance. The barn door's expected
  // value is a float literal widened to double, because the same digits written as a double would
  // differ from the stored float.
  const struct {
    const char* name;
    std::function<double()> value;
    double expected;
  } rows[] = {
      {"softShadows", [&] { return l.areaShadows; }, 0},
      {"softIllumination", [&] { return l.shapeShadows; }, 0},
      {"textureFile", [&] { return double(std::strlen(l.texturePath.text())); }, 0},
      {"textureIsSRGB", [&] { return l.textureSRGB; }, 1},
      {"turbidity", [&] { return l.sky.turbidity; }, 2.5},
      {"sizeMultiplier / sunSizeMultiplier", [&] { return l.sky.sizeMultiplier; }, 1},
      {"skyModel", [&] { return l.sky.skyModel; }, 3},
      {"horizIllum / indirectHorizIllum", [&] { return l.sky.horizIllum; }, 25000},
      {"sunColorMode", [&] { return l.sky.colorMode; }, 0},
      {"useAltitudeAzimuth", [&] { return l.sky.useSunAngles; }, 0},
      {"altitude", [&] { return l.sky.sunElevation; }, 10},
      {"azimuth", [&] { return l.sky.sunAzimuth; }, 0},
      {"iesOverrideShape", [&] { return l.iesOwnShape; }, 0},
      {"iesIntensityMode", [&] { return l.iesPowerMode; }, 0},
      {"simplePortal", [&] { return l.portal; }, 0},
      {"hasTexture", [&] { return l.hasTextureMaterial; }, 0},
      {"minTextureResolution", [&] { return l.texResolution; }, 512},
      {"shadowsOn", [&] { return l.shadows; }, 1},
      {"diffuseOn", [&] { return l.affectDiffuse; }, 1},
      {"specularOn", [&] { return l.affectSpecular; }, 1},
      {"reflectionsOn", [&] { return l.affectReflections; }, 1},
      {"useGlobalMultiplier", [&] { return l.useGlobalLightLevel; }, 1},
      {"halfWidth", [&] { return l.uSize; }, 1},
      {"halfHeight", [&] { return l.vSize; }, 1},
      {"directionality", [&] { return l.directional; }, 0},
      {"spotFalloffType", [&] { return l.falloffType; }, 0},
      {"decayPower", [&] { return l.decay; }, 2},
      {"dropoff", [&] { return l.dropOff; }, 0},
      {"falloff", [&] { return l.fallsize; }, 1},
      {"barnDoorsOn", [&] { return l.barnDoor; }, 0},
      {"barnDoorLeft", [&] { return l.barnDoorLeft; }, double(0.34906587f)},
      {"decayRegionsOn", [&] { return l.useDecayRegions; }, 0},
      {"textureGamma", [&] { return l.textureSRGB; }, 1},
      {"shadowSizeV", [&] { return l.shadowRadius1; }, 0},
      {"shadowSizeW", [&] { return l.shadowRadius2; }, 0},
      {"liveLinkLight", [&] { return e.tracked; }, 0},
      {"uid", [&] { return e.uid; }, -1},
      {"enabled", [&] { return e.enabled; }, 1},
  };
  for (const auto& row : rows) EXPECT_EQ(row.value(), row.expected) << row.name;
}

}  // namespace

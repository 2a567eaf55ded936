/*
 * Runs the light texture bake against a fake host that counts calls and can be told to fail, while
 * its textures occupy real slots of a texture manager. Each test fills a `Bed` with lights, calls
 * `bakeLightTextures` and compares the sets with what the host was asked to do. Several tests bake
 * twice on the same bed, because the second call depends on the resolutions left by the first. The
 * last test checks the control block alone, without a bed.
 */
#include "renderer/lights/light_texture.h"

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/lights/light_records.h"
#include "renderer/lights/testing/light_bed.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx {
namespace {

// Records what the bake asks of the scene; textures are real slots of a manager.
class FakeHost : public LightTextureBakeHost {
 public:
  explicit FakeHost(TextureManager& manager) : manager_(manager) {}
  bool lightTexturesEnabled() override { return enabled; }
  TextureHandle createLightTexture(int32_t r) override {
    ++created;
    // The attempt is counted even when it fails; the empty handle is what the bake recognises as
    // failure.
    if (failCreate) return {};
    return manager_.createFromData(uint32_t(r), uint32_t(r), 4, true, nullptr, false);
  }
  void renderLightTexture(const TextureHandle& t, int32_t key, bool disc, int32_t r) override {
    EXPECT_TRUE(t.valid());
    renders.emplace_back(key, disc, r);
  }
  bool rebuildAfterBake() override {
    ++rebuilds;
    return rebuildSucceeds;
  }
  TextureHandle buildImportanceMap(const TextureHandle&, int32_t r) override {
    ++maps;
    return manager_.createFromData(uint32_t(r + 32), uint32_t(r + 4), 1, true, nullptr, false);
  }
  void refreshGPULights() override { ++refreshes; }
  void markLightsChanged() override { ++marks; }

  bool enabled = true, failCreate = false, rebuildSucceeds = true;
  int created = 0, rebuilds = 0, maps = 0, refreshes = 0, marks = 0;
  std::vector<std::tuple<int32_t, bool, int32_t>> renders;

 private:
  TextureManager& manager_;
};

// Member order matters: `host` is built from the manager in `textures`, and `sets` and `lights`,
// which hold texture handles, are destroyed before it.
struct Bed {
  testing::TextureBed textures{0};
  FakeHost host{*textures.manager};
  LightTable lights;
  LightTextureMap sets;

  // Passing `kNoLightMaterial` makes an untextured light. The returned reference stays valid while
  // more lights are added, since records don't move.
  LightEx& addRectangle(int32_t resolution, uint32_t material, bool disc = false) {
    LightEx& l = *lights[lights.allocate()];
    l.entry.light.type = kLightRectangle;
    l.entry.light.texResolution = resolution;
    l.entry.light.isDisc = disc;
    l.entry.light.useTexture = material != kNoLightMaterial;
    l.materialId = material;
    return l;
  }
  const LightTextureSet* set(int32_t key) {
    auto it = sets.find(key);
    return it == sets.end() ? nullptr : &it.value();
  }
};

constexpr int32_t kNoTexture = int32_t(kNoLightMaterial);

// The lights of 256 and 1024 share key 7 and lead to one render at 1024. The untextured rectangle
// is turned away before a set is inserted, hence a single set.
TEST(LightTextures, SharedKeyTakesTheLargerResolution) {
  Bed b;
  testing::LogCapture log;
  b.addRectangle(256, 7);
  b.addRectangle(1024, 7);
  b.addRectangle(512, kNoLightMaterial);  // neither textured nor a disc: no entry
  EXPECT_TRUE(bakeLightTextures(b.sets, b.lights, b.host, true));
  ASSERT_EQ(b.sets.size(), 1u);
  const LightTextureSet* s = b.set(7);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->shapes[kLightTextureRectangle].resolution, 1024);
  EXPECT_EQ(s->shapes[kLightTextureDisc].resolution, 0);
  EXPECT_TRUE(s->shapes[kLightTextureRectangle].importanceMap.valid());
  ASSERT_EQ(b.host.renders.size(), 1u);
  EXPECT_EQ(b.host.renders[0], std::make_tuple(7, false, 1024));
  EXPECT_EQ(b.host.maps, 1);
  EXPECT_EQ(b.host.refreshes, 1);
  EXPECT_EQ(b.host.marks, 0);
  EXPECT_EQ(log.count("Baking light textures and creating importance maps for them took"), 1);

  // Nothing changed: no render, no line.
  EXPECT_FALSE(bakeLightTextures(b.sets, b.lights, b.host, false));
  EXPECT_EQ(b.host.renders.size(), 1u);
  EXPECT_EQ(log.count("Baking light textures"), 1);
}

// Both lights are discs, so the untextured one is baked too, at 128 under the shared key, while
// the one with material 9 gets its own set at 64. Passing false for the last argument marks the
// lights once and refreshes nothing.
TEST(LightTextures, DiscWithoutTextureUsesTheNoTextureKey) {
  Bed b;
  b.addRectangle(128, kNoLightMaterial, true);
  b.addRectangle(64, 9, true);
  bakeLightTextures(b.sets, b.lights, b.host, false);
  ASSERT_NE(b.set(kNoTexture), nullptr);
  EXPECT_EQ(b.set(kNoTexture)->shapes[kLightTextureDisc].resolution, 128);
  EXPECT_EQ(b.set(kNoTexture)->shapes[kLightTextureRectangle].resolution, 0);
  EXPECT_EQ(b.set(9)->shapes[kLightTextureDisc].resolution, 64);
  EXPECT_EQ(b.host.marks, 1);
  EXPECT_EQ(b.host.refreshes, 0);
}

TEST(LightTextures, DisabledTexturesAndLightsReleaseTheirEntries) {
  Bed b;
  LightEx& a = b.addRectangle(128, 3);
  b.addRectangle(64, kNoLightMaterial, true);
  bakeLightTextures(b.sets, b.lights, b.host, false);
  // The slot is noted now because the handle is empty after the release, and the manager is then
  // asked about the slot itself.
  const int slot = b.set(3)->shapes[0].texture.slot();
  ASSERT_TRUE(b.textures.manager->describeSlot(slot).live);

  // A disabled light no longer wants its texture.
  a.entry.enabled = false;
  bakeLightTextures(b.sets, b.lights, b.host, false);
  // Nobody wants key 3 any more, so 0 differs from 128 and the texture goes; the disc's 64 still
  // matches and is left alone.
  EXPECT_EQ(b.set(3)->shapes[0].resolution, 0);
  EXPECT_FALSE(b.set(3)->shapes[0].texture.valid());
  EXPECT_FALSE(b.textures.manager->describeSlot(slot).live);
  EXPECT_EQ(b.set(kNoTexture)->shapes[kLightTextureDisc].resolution, 64);

  // Light textures off for the scene: every entry loses its textures, the entries stay.
  b.host.enabled = false;
  // With the switch off no wants are gathered, so each shape's wanted size stays at the 0 it was
  // reset to.
  bakeLightTextures(b.sets, b.lights, b.host, false);
  EXPECT_EQ(b.sets.size(), 2u);
  for (auto it = b.sets.begin(); it != b.sets.end(); ++it)
    for (const auto& s : it.value().shapes) {
      EXPECT_EQ(s.resolution, 0);
      EXPECT_FALSE(s.texture.valid());
      EXPECT_FALSE(s.importanceMap.valid());
    }
  EXPECT_EQ(b.textures.manager->census().liveSlots, 0);
}

// First creation fails, then the rebuild. The first call answers false because nothing was
// rendered, and for the same reason asks for no rebuild.
TEST(LightTextures, FailuresLeaveTheShapeWithoutTexture) {
  Bed b;
  b.addRectangle(128, 3);
  b.host.failCreate = true;
  EXPECT_FALSE(bakeLightTextures(b.sets, b.lights, b.host, true));
  EXPECT_EQ(b.set(3)->shapes[0].resolution, 0);
  EXPECT_TRUE(b.host.renders.empty());
  EXPECT_EQ(b.host.rebuilds, 0);
  // The next bake tries again; a failed rebuild builds no importance map.
  b.host.failCreate = false;
  b.host.rebuildSucceeds = false;
  // True despite the failed rebuild, since the texture had been rendered by then; its resolution
  // of 128 is kept.
  EXPECT_TRUE(bakeLightTextures(b.sets, b.lights, b.host, true));
  EXPECT_EQ(b.set(3)->shapes[0].resolution, 128);
  EXPECT_EQ(b.host.maps, 0);
  EXPECT_FALSE(b.set(3)->shapes[0].importanceMap.valid());
}

// Neither light gets as far as inserting a set, so nothing differs and the bake returns before
// updating the host.
TEST(LightTextures, DeletedLightsAndOtherTypesAreSkipped) {
  Bed b;
  LightEx& gone = b.addRectangle(128, 3);
  gone.entry.deleted = true;
  LightEx& sphere = b.addRectangle(128, 4);
  sphere.entry.light.type = kLightSphere;
  EXPECT_FALSE(bakeLightTextures(b.sets, b.lights, b.host, true));
  EXPECT_TRUE(b.sets.empty());
  EXPECT_EQ(b.host.refreshes, 0);
}

TEST(LightTextures, ControlBlockOfABake) {
  HLSLControlData c;
  // Filled with a non-zero pattern so that the zeros expected at the end prove the block was
  // reset, not merely that it started out clear.
  std::memset(static_cast<void*>(&c), 0x5a, sizeof c);
  fillLightTextureControl(c, 42, true, 256, 96);
  EXPECT_EQ(c.bakeLightTex.brdfID, 42);
  EXPECT_EQ(c.bakeLightTex.isDisc, 1);
  EXPECT_EQ(c.bakeLightTex.outResX, 256);
  EXPECT_EQ(c.bakeLightTex.outResY, 256);
  EXPECT_EQ(c.localResultsSizePerWarp, 96);
  EXPECT_EQ(c.aaSampleIdx, 0);
  EXPECT_EQ(c.createImpMap.texID, 0);
}

}  // namespace
}  // namespace zedx

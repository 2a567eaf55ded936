// Light import over small scenes: one row per type code, portals, colour normalisation,
// IES power modes and shapes, the shape meshes and instances, reloads and the
// projector-texture messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "renderer/lights/testing/light_bed.h"

namespace zedx {
namespace {

using testing::LightBed;
using testing::LogCapture;

// Each test gets a fresh bed and profile manager. `bed.parse` takes scene text. `bed.load` then
// imports one named plug-in and answers its light index, or -1 when the import skips it; a second
// argument updates that light instead of adding one. `profiles` is declared first because the bed
// is built with its address, and members are destroyed in reverse order, so the manager outlives
// the bed.
class LightImport : public ::testing::Test {
 protected:
  LightImport() : profiles(nullptr, nullptr), bed(PROSKET_SHELLDESCS_LIB, &profiles) {}
  // A failed ASSERT in a helper returns from the helper only, so the test body still runs on after
  // a parse error; the scene text in the message shows which parse it was.
  void parse(const std::string& text) { ASSERT_EQ(bed.parse(text), 0) << text; }
  PhotometricFileManager profiles;
  LightBed bed;
};

// The rows load in order into an empty table, so a row's position is also its light index: the
// later `bed.light(6)` is omax and `bed.light(11)` is sun. A new plug-in goes at the end, or those
// numbers must move with it.
TEST_F(LightImport, TypeCodesAndTheirParameters) {
  parse(R"(
LightOmni omni { intensity = 3; units = 2; areaSpeculars = 1; shadowBias = 0.5; }
LightMesh mesh { doubleSided = 1; invisible = 1; }
LightSpot spot { coneAngle = 0.5; penumbraAngle = 0.1; barnDoor = 1; barnDoorTop = 0.2; endDistance3 = 40; decay = 1; }
LightDirect direct { }
MayaLightDirect maya { }
LightDirectModo modo { }
LightOmniMax omax { decay_type = 2; far_attenuation = 1; far_attenuation_end = 9; shadowShape = 1; }
LightSpotMax smax { hotspot = 0.3; fallsize = 0.6; shape_type = 1; rect_aspect = 2; overshoot = 1; }
LightDirectMax dmax { shadowRadius2 = 4; }
LightRectangle rect { u_size = 2; v_size = 3; }
LightSphere sphere { radius = 0.25; }
SunLight sun { intensity_multiplier = 0.5; }
LightAmbient odd { intensity = 7; }
)");
  // Several plug-in types share a code: the mesh light imports as 0 like the omni, and the three
  // direct types other than the Max one as 2. `LightAmbient` also ends as 0, yet its intensity is
  // still read, as the last check of the test shows.
  const struct {
    const char* name;
    int32_t type;
  } rows[] = {{"omni", 0},  {"mesh", 0},   {"spot", 1}, {"direct", 2}, {"maya", 2},   {"modo", 2},  {"omax", 3},
              {"smax", 4}, {"dmax", 5},   {"rect", 7}, {"sphere", 8}, {"sun", 10},   {"odd", 0}};
  for (const auto& row : rows) {
    // The assertion on the next line keeps a skipped light's -1 from being used as a table index.
    const int32_t i = bed.load(row.name);
    ASSERT_GE(i, 0) << row.name;
    EXPECT_EQ(bed.light(i).type, row.type) << row.name;
    EXPECT_STREQ(bed.lights[i]->name.text(), row.name);
  }
  const Light& omni = bed.light(0);
  EXPECT_EQ(omni.intensity, 3);
  EXPECT_EQ(omni.units, 2);
  EXPECT_EQ(omni.shadowBias, 0.5f);
  EXPECT_TRUE(omni.areaSpeculars);
  EXPECT_TRUE(omni.useGlobalLightLevel);
  EXPECT_TRUE(bed.light(1).doubleSided);
  EXPECT_TRUE(bed.light(1).invisible);
  const Light& spot = bed.light(2);
  // The scene text sets no shadow parameter on this spot, so the flag comes from the import alone.
  EXPECT_TRUE(spot.areaShadows);
  EXPECT_EQ(spot.coneAngle, 0.5f);
  EXPECT_EQ(spot.penumbraAngle, 0.1f);
  EXPECT_TRUE(spot.barnDoor);
  EXPECT_EQ(spot.barnDoorTop, 0.2f);
  // Only the top barn door is set in the scene; the left one shows the default that an unset
  // parameter gets.
  EXPECT_EQ(spot.barnDoorLeft, 0.349066f);
  EXPECT_EQ(spot.endDistance3, 40);
  EXPECT_EQ(spot.decay, 1);
  const Light& omax = bed.light(6);
  EXPECT_EQ(omax.decayType, 2);
  EXPECT_TRUE(omax.farAttenuation);
  EXPECT_EQ(omax.farAttenuationEnd, 9);
  EXPECT_EQ(omax.shadowShape, 1);
  EXPECT_EQ(omax.hotspot, 0);  // an omni reads no spot fields
  const Light& smax = bed.light(7);
  EXPECT_EQ(smax.hotspot, 0.3f);
  EXPECT_EQ(smax.fallsize, 0.6f);
  EXPECT_EQ(smax.shapeType, 1);
  EXPECT_EQ(smax.rectAspect, 2);
  EXPECT_TRUE(smax.overshoot);
  EXPECT_EQ(bed.light(8).shadowRadius2, 4);
  EXPECT_EQ(bed.light(9).uSize, 2);
  EXPECT_EQ(bed.light(9).vSize, 3);
  EXPECT_EQ(bed.light(10).radius, 0.25f);
  const Light& sun = bed.light(11);
  // The sun takes its intensity from `intensity_multiplier`. Its units stay 0 and it ignores the
  // global light level, which the omni above follows.
  EXPECT_EQ(sun.intensity, 0.5f);
  EXPECT_EQ(sun.units, 0);
  EXPECT_FALSE(sun.useGlobalLightLevel);
  EXPECT_EQ(sun.sky.turbidity, 3);  // the plug-in's default, not the record's
  EXPECT_EQ(bed.light(12).intensity, 7);
}

TEST_F(LightImport, PortalsAndDomes) {
  LogCapture log;
  parse(R"(
LightRectangle normal { lightPortal = 0; }
LightRectangle full { lightPortal = 1; }
LightRectangle simple { lightPortal = 2; }
LightDome dome { }
)");
  // A `lightPortal` of 0 gives an ordinary light, 2 a portal, and 1 is refused with a message.
  const int32_t normal = bed.load("normal");
  EXPECT_FALSE(bed.light(normal).portal);
  EXPECT_EQ(bed.load("full"), -1);
  EXPECT_TRUE(log.has("Skipping unsupported non-simple portal light full !"));
  EXPECT_TRUE(bed.light(bed.load("simple")).portal);
  EXPECT_EQ(bed.load("dome"), -1);
  // Four plug-ins were loaded but only normal and simple remain: a skipped one must leave no live
  // record behind.
  EXPECT_EQ(bed.lights.liveCount(), 2);
}

// A colour whose largest component is above 1 is divided by that component. With units 0 the
// intensity is multiplied by it: (2, 1, 1) at 3 becomes (1, 0.5, 0.5) at 6. With units 1 the
// colour is scaled the same way but the intensity stays 3.
TEST_F(LightImport, ColoursAboveOneMoveIntoTheIntensityByUnits) {
  parse(R"(
LightOmni plain { color = AColor(2, 1, 1, 1); intensity = 3; units = 0; }
LightOmni lumens { color = AColor(2, 1, 1, 1); intensity = 3; units = 1; }
SunLight sun { filter_color = Color(4, 2, 1); intensity_multiplier = 1; }
LightOmni dim { color = AColor(0.5, 1, 0.25, 1); intensity = 3; }
)");
  const Light& a = bed.light(bed.load("plain"));
  EXPECT_FLOAT_EQ(a.color[0], 1);
  EXPECT_FLOAT_EQ(a.color[1], 0.5f);
  EXPECT_FLOAT_EQ(a.intensity, 6);
  const Light& b = bed.light(bed.load("lumens"));
  EXPECT_FLOAT_EQ(b.color[1], 0.5f);
  EXPECT_FLOAT_EQ(b.intensity, 3);
  // The sun's `filter_color` follows the same rule: (4, 2, 1) becomes (1, 0.5, 0.25) and the
  // intensity goes from 1 to 4.
  const Light& s = bed.light(bed.load("sun"));
  EXPECT_FLOAT_EQ(s.color[2], 0.25f);
  EXPECT_FLOAT_EQ(s.intensity, 4);
  // The largest component is exactly 1, so nothing is scaled; a dim colour is not brightened up to
  // 1 either.
  const Light& d = bed.light(bed.load("dim"));
  EXPECT_FLOAT_EQ(d.color[0], 0.5f);
  EXPECT_FLOAT_EQ(d.intensity, 3);
}

// `extra` is pasted in as raw parameter text, so each assignment in it needs its own semicolon.
// The path goes between quotes unescaped.
std::string iesLight(const char* name, const std::string& file, const std::string& extra) {
  return std::string("LightIES ") + name + " { ies_file = \"" + file + "\"; " + extra + " }\n";
}

// The mode follows from which parameters are set: 0 for neither power nor rescaling, 1 for power,
// 2 for power with the override flag, 3 for rescaling alone. Power together with rescaling is
// still mode 1, but with a changed intensity.
TEST_F(LightImport, IESPowerModesShapesAndColour) {
  const std::string file = std::string(PROSKET_IES_DATA_DIR) + "/downlight_type_c.ies";
  parse(iesLight("none", file, "") + iesLight("power", file, "power = 1000; color = AColor(2, 2, 2, 1);") +
        iesLight("computed", file, "power = 500; override_prescribed_power = 1;") +
        iesLight("rescaled", file, "rescale_max_intensty = 1; new_max_intensity = 600;") +
        iesLight("both", file, "power = 100; rescale_max_intensty = 1; new_max_intensity = 600;") +
        iesLight("shaped", file,
                 "ies_light_shape = 2; ies_light_diameter = -0.3; soft_shadows = 2; filter_color = Color(1, 0.5, "
                 "0.25); color = AColor(3, 0, 0, 1);") +
        iesLight("black", file, "color = AColor(0, 0, 0, 1); filter_color = Color(1, 1, 1);") +
        iesLight("missing", "/nonexistent/nothing.ies", "rescale_max_intensty = 1; new_max_intensity = 5;"));
  const Light& none = bed.light(bed.load("none"));
  EXPECT_EQ(none.type, kLightIES);
  EXPECT_EQ(none.iesPowerMode, 0);
  EXPECT_EQ(none.intensity, 1);
  EXPECT_FALSE(none.iesOwnShape);
  EXPECT_EQ(none.iesShape, 1);
  EXPECT_EQ(none.iesWidth, 0.1f);  // all four sizes were 0
  EXPECT_EQ(none.iesDiameter, 0.1f);
  const int32_t p = bed.load("power");
  EXPECT_EQ(bed.light(p).iesPowerMode, 1);
  EXPECT_EQ(bed.light(p).intensity, 1000);
  EXPECT_FLOAT_EQ(bed.light(p).color[0], 1);  // divided by its average
  EXPECT_EQ(bed.light(bed.load("computed")).iesPowerMode, 2);
  // The peak comes from the profile itself, so the test does not depend on the numbers in the data
  // file. It is a divisor below, hence the check that it is above zero.
  const float maxCandela = profiles.summary(bed.lights[p]->iesProfile).maxCandela;
  ASSERT_GT(maxCandela, 0);
  const Light& rescaled = bed.light(bed.load("rescaled"));
  EXPECT_EQ(rescaled.iesPowerMode, 3);
  // Without a power, the requested maximum becomes the intensity directly.
  EXPECT_EQ(rescaled.intensity, 600);
  const Light& both = bed.light(bed.load("both"));
  EXPECT_EQ(both.iesPowerMode, 1);
  // Power is scaled by the ratio of the wanted peak to the file's peak: with a file peak of 1200
  // candela, 100 would become 100 * 600 / 1200 = 50.
  EXPECT_FLOAT_EQ(both.intensity, 100 * 600 / maxCandela);
  const Light& shaped = bed.light(bed.load("shaped"));
  EXPECT_TRUE(shaped.iesOwnShape);
  EXPECT_EQ(shaped.iesShape, 2);
  // The scene gives -0.3; the import keeps the magnitude.
  EXPECT_FLOAT_EQ(shaped.iesDiameter, 0.3f);
  EXPECT_TRUE(shaped.areaShadows);
  EXPECT_TRUE(shaped.shapeShadows);
  // (3, 0, 0) over its average (1) is (3, 0, 0); the filter gives it (3, 0, 0); mode 0 keeps it.
  EXPECT_FLOAT_EQ(shaped.color[0], 3);
  // The average of a black colour is 0, so dividing by it would give NaN. The colour has to stay
  // black, even under a white filter.
  const Light& black = bed.light(bed.load("black"));
  for (float c : black.color) EXPECT_EQ(c, 0.0f);
  // A profile that cannot be read does not stop the import: the light still gets a record, and its
  // mode comes from the parameters alone.
  const int32_t m = bed.load("missing");
  EXPECT_FALSE(profiles.isLoaded(bed.lights[m]->iesProfile));
  EXPECT_EQ(bed.light(m).iesPowerMode, 3);
  // Every light of the file shares one entry.
  EXPECT_EQ(profiles.entry(bed.lights[p]->iesProfile.index())->refCount, 7);
  // Seven lights cost one read of the shared file; the second read counted is the attempt on the
  // missing path.
  EXPECT_EQ(profiles.filesRead(), 2);
}

TEST_F(LightImport, OneUnitSpherePerSegmentCountAndOneRectangle) {
  parse(R"(
LightSphere a { sphere_segments = 8; }
LightSphere b { sphere_segments = 8; }
LightSphere c { sphere_segments = 16; }
LightRectangle r1 { }
LightRectangle r2 { is_disc = 1; tex_resolution = 64; }
LightOmni o { transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(5, -2, 1)); }
)");
  // The box starts inside out, minimum above maximum, so that the first point added sets both
  // ends.
  float bounds[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  bed.context.bounds = bounds;
  const int32_t a = bed.load("a"), b = bed.load("b"), c = bed.load("c");
  EXPECT_TRUE(bed.lastInstancesChanged);
  EXPECT_EQ(bed.scene.instances[bed.lights[a]->shapeInstance].mesh,
            bed.scene.instances[bed.lights[b]->shapeInstance].mesh);
  EXPECT_NE(bed.scene.instances[bed.lights[a]->shapeInstance].mesh,
            bed.scene.instances[bed.lights[c]->shapeInstance].mesh);
  const int32_t r1 = bed.load("r1"), r2 = bed.load("r2");
  // The spheres with 8 segments share one mesh, the one with 16 has its own, and the plain
  // rectangle and the disc share the third.
  EXPECT_EQ(bed.scene.meshes.size(), 3u);
  EXPECT_EQ(bed.light(r2).texResolution, 512);  // a disc without a texture material
  for (int32_t i : {a, b, c, r1, r2}) {
    const int32_t shape = bed.lights[i]->shapeInstance;
    ASSERT_NE(shape, -1);
    EXPECT_EQ(bed.lights.shapeToLight.find(shape).value(), i);
    EXPECT_EQ(bed.lights[i]->entry.uid, shape);
  }
  const int32_t o = bed.load("o");
  // A light with a shape uses the instance id as its uid. One without uses -100 minus its index,
  // for example -105 at index 5, which cannot collide with an instance id of zero or more.
  EXPECT_EQ(bed.lights[o]->entry.uid, -100 - o);
  // Only the light without a shape grows the bounds.
  EXPECT_EQ(bounds[0], 5);
  // Element 4 is the maximum y. It equals the omni's own y of -2 because that position is the only
  // point in the box.
  EXPECT_EQ(bounds[4], -2);
}

TEST_F(LightImport, RectangleTextures) {
  parse(R"(
TexAColor plain { texture = AColor(0.2, 0.4, 0.6, 1); }
TexChecker checker { }
LightRectangle byColour { use_rect_tex = 1; rect_tex = plain; }
LightRectangle offColour { use_rect_tex = 0; rect_tex = plain; color = AColor(1, 1, 1, 1); }
LightRectangle textured { use_rect_tex = 1; rect_tex = checker; is_disc = 1; tex_resolution = 64; }
LightRectangle direct { use_rect_tex = 1; rect_tex = AColor(0.5, 0.25, 0.125, 1); }
)");
  // A constant-colour texture is folded into the light's colour, so the light needs no material
  // and the scene is never asked for one.
  const Light& byColour = bed.light(bed.load("byColour"));
  EXPECT_FLOAT_EQ(byColour.color[1], 0.4f);
  EXPECT_FALSE(byColour.useTexture);
  EXPECT_EQ(bed.scene.materialRequests, 0);
  // With `use_rect_tex` off the connected texture is ignored and the light keeps its own colour.
  EXPECT_EQ(bed.light(bed.load("offColour")).color[1], 1);
  // The test scene hands this value out as the next material id, so it must be set before the
  // load.
  bed.scene.materialAnswer = 5;
  const int32_t t = bed.load("textured");
  EXPECT_EQ(bed.lights[t]->materialId, 5u);
  EXPECT_TRUE(bed.light(t).hasTextureMaterial);
  EXPECT_TRUE(bed.light(t).useTexture);
  EXPECT_EQ(bed.light(t).texResolution, 64);  // a textured disc keeps its resolution
  EXPECT_EQ(bed.scene.materialRequests, 1);
  // A colour written straight into `rect_tex` acts like the constant texture: no texture is used,
  // although the test scene would still answer 5.
  const Light& direct = bed.light(bed.load("direct"));
  EXPECT_FLOAT_EQ(direct.color[0], 0.5f);
  EXPECT_FALSE(direct.useTexture);
}

TEST_F(LightImport, AReloadKeepsItsIdentityAndALostShapeIsRemoved) {
  parse(R"(
LightSphere s { sphere_segments = 8; intensity = 2; }
LightSphere s16 { sphere_segments = 16; }
LightOmni o { intensity = 4; }
)");
  const int32_t i = bed.load("s");
  // The reference is held across all the reloads below, which relies on an update writing into the
  // same record instead of replacing it.
  LightEx& r = *bed.lights[i];
  const int32_t uid = r.entry.uid, shape = r.shapeInstance;
  // A value no plug-in sets: finding 2 after the reload proves that the parameters were read
  // again.
  r.entry.light.intensity = 99;
  ASSERT_EQ(bed.load("s", i), i);
  EXPECT_EQ(r.entry.uid, uid);
  EXPECT_EQ(r.shapeInstance, shape);
  EXPECT_EQ(r.entry.light.intensity, 2);
  // The segment count is unchanged, so the instance keeps its mesh and neither flag is raised. The
  // single object node shows that an update adds no second one.
  EXPECT_FALSE(bed.lastInstancesChanged);
  EXPECT_FALSE(bed.lastInstanceChanged);
  EXPECT_EQ(bed.scene.objects.size(), 1u);
  // Another segment count moves the instance to another mesh.
  bed.load("s16", i);
  EXPECT_TRUE(bed.lastInstanceChanged);
  EXPECT_EQ(r.shapeInstance, shape);
  // An omni has no shape: the instance goes.
  bed.load("o", i);
  EXPECT_TRUE(bed.lastInstancesChanged);
  EXPECT_EQ(r.shapeInstance, -1);
  EXPECT_FALSE(bed.scene.instances[shape].live);
  EXPECT_FALSE(bed.lights.shapeToLight.contains(shape));
  // The uid stays the one the sphere received, although a newly added omni would get one derived
  // from its index. Identity is fixed when the light is added, not by its present type.
  EXPECT_EQ(r.entry.uid, uid);
}

TEST_F(LightImport, LiveLinkLightsAreTrackedByDependencyNode) {
  // Answers the same node for every plug-in, so the test can look at what the import wrote into
  // it.
  struct FakeLink : LiveLinkState {
    DependencyNode* getDependencyNode(ZUtils::ZethPlugin*) override { return &node; }
    DependencyNode node;
  } link;
  parse("LightOmni o { }\n");
  bed.context.liveLinkUpdate = true;
  bed.context.liveLink = &link;
  const int32_t i = bed.load("o");
  EXPECT_TRUE(bed.lights[i]->entry.tracked);
  // The node receives the light's index, which leads from the dependency node back to the light.
  // No object-tree node is made in this mode.
  EXPECT_EQ(link.node.kind, 1);
  EXPECT_EQ(link.node.value, i);
  EXPECT_TRUE(bed.scene.objects.empty());
}

// The second string of `scene_name` is a path. Its first component gives way to `rootPath` and its
// last, the light itself, is dropped: "scene/House/Hall/Lamp" yields the group
// "Import/House/Hall".
TEST_F(LightImport, ScenePathsGiveTheParentGroup) {
  parse(R"(
LightOmni a { scene_name = ListString("Lamp", "scene/House/Hall/Lamp"); }
LightOmni b { scene_name = ListString("", "scene/Top"); }
)");
  bed.context.rootObject = 7;
  bed.context.rootPath = "Import";
  bed.load("a");
  bed.load("b");
  ASSERT_EQ(bed.scene.objects.size(), 2u);
  EXPECT_EQ(bed.scene.objects[0].name, "Lamp");
  EXPECT_EQ(bed.scene.objects[0].parent, bed.scene.groups.at("Import/House/Hall"));
  // The first string of `scene_name` is empty here, so the node takes the plug-in's own name.
  EXPECT_EQ(bed.scene.objects[1].name, "b");
  EXPECT_EQ(bed.scene.objects[1].parent, 7);  // no group below the prefix
  EXPECT_EQ(bed.scene.groups.size(), 1u);
}

// The import follows `out` to `gamma` to `bitmap` to `buf` and gathers the factors on the way:
// (0.5, 1, 1) times (1, 0.5, 1) times 2 is (1, 1, 2). The part above 1 then moves into the
// intensity, leaving the colour (0.5, 0.5, 1) and the intensity 2.
TEST_F(LightImport, ProjectorTextureChain) {
  LogCapture log;
  parse(R"(
BitmapBuffer buf { file = "/tmp/light_bed_projector.png"; color_space = 2; }
BitmapBuffer empty { file = ""; }
TexBitmap bitmap { bitmap = buf; color_mult = AColor(0.5, 1, 1, 1); }
TexBitmap noBuffer { }
TexBitmap emptyFile { bitmap = empty; }
TexMaxGamma gamma { input = bitmap; multiplier = 2; color_space = 0; }
TexOutput out { texmap = gamma; color_mult = AColor(1, 0.5, 1, 1); }
TexChecker checker { }
LightSpotMax chain { projector_map = out; intensity = 1; }
LightSpotMax missing { projector_map = noBuffer; }
LightSpotMax nofile { projector_map = emptyFile; }
LightSpotMax odd { projector_map = checker; }
LightOmniMax none { }
)");
  const Light& chain = bed.light(bed.load("chain"));
  EXPECT_TRUE(chain.useTexture);
  EXPECT_STREQ(chain.texturePath.text(), "/tmp/light_bed_projector.png");
  EXPECT_EQ(chain.textureSRGB, 1);
  EXPECT_FLOAT_EQ(chain.intensity, 2);
  EXPECT_FLOAT_EQ(chain.color[0], 0.5f);
  EXPECT_FLOAT_EQ(chain.color[1], 0.5f);
  // Each broken chain has its own message, so the three checks stay distinct although one capture
  // collects them all.
  bed.load("missing");
  EXPECT_TRUE(log.has("Missing bitmap buffer for light texture !"));
  bed.load("nofile");
  EXPECT_TRUE(log.has("Missing file path in light texture bitmap buffer plug-in !"));
  bed.load("odd");
  EXPECT_TRUE(log.has("Unsupported texture with type 'TexChecker' used as a light texture! Only bitmaps (TexBitmap) "
                      "are supported !"));
  const Light& none = bed.light(bed.load("none"));
  EXPECT_FALSE(none.useTexture);
  // A light without a map has the same value as the textured one above, so this field alone does
  // not tell whether a texture is in use.
  EXPECT_EQ(none.textureSRGB, 1);
}

TEST_F(LightImport, SunUpVectorsAndClampedAlbedo) {
  parse(R"(
SunLight yup { up_vector = Vector(0, 1, 0); ground_albedo = Color(-1, 0.5, 3);
  transform = Transform(Matrix(Vector(1,0,0), Vector(0,0,1), Vector(0,1,0)), Vector(0,0,0)); }
SunLight zeroUp { up_vector = Vector(0, 0, 0); transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,0)), Vector(0,0,0)); }
)");
  // Albedo components are clamped to 0..1, so (-1, 0.5, 3) becomes (0, 0.5, 1). The third matrix
  // vector equals the up vector, which puts the sun at the zenith: elevation 90, within rounding.
  const Light& y = bed.light(bed.load("yup"));
  EXPECT_EQ(y.sky.groundAlbedo[0], 0);
  EXPECT_EQ(y.sky.groundAlbedo[1], 0.5f);
  EXPECT_EQ(y.sky.groundAlbedo[2], 1);
  EXPECT_NEAR(y.sky.sunElevation, 90, 1e-4f);
  // Both the up vector and the third matrix vector have zero length, so no direction can be
  // derived from them. The import falls back to z as up and a sun straight overhead, exact values
  // instead of NaN.
  const Light& z = bed.light(bed.load("zeroUp"));
  EXPECT_EQ(z.sky.upVector[2], 1);
  EXPECT_EQ(z.sky.sunElevation, 90);
  EXPECT_EQ(z.sky.sunAzimuth, 0);
}

}  // namespace
}  // namespace zedx

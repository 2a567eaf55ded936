// The Modo, Maya, hair and fluid, particle, 3ds Max, BerCon and colour-correction
// textures: the edge cases of their tables, the runs they share, type ids that are
// also interface ids, and a particle texture whose colour input shares its name
// with the common block's output.

#include <gtest/gtest.h>

#include <sstream>

#include "plugin/parameter_readers.h"
#include "types_test_host.h"
#include "zeth/scene.h"

namespace {

using ZUtils::ZethPluginDesc;

// Rows as the printer shows them: name, kind, count, default, description, hints.
TEST(LateTextureTypes, EdgeCasesOfTheirTables) {
  Loaded host;
  // The rows carry the registered texts verbatim, spelling and spacing included, so correcting a
  // word here alone parts the row from its table. In a row, "none" stands for a missing default
  // and "null" for a missing text; an output shows "- -" because it is registered with neither
  // count nor default.
  host.expectRows({
      {"TexModoChanModLogic", "option_true",
       "option_true int one 0 \"Determines what value to return when the result of the operation is 'true'\" "
       "\"enum=(0:input1;1:intpu2;2:value_true)\""},
      {"TexModoChanModColorCorrect", "hue",
       "hue texture_float one 0 \"The hue adjustment. This is in degrees.\" \"minValue=(-180.0f), "
       "maxValue=(180.0f)\""},
      {"TexModoOpacityToZethWeight", "layer_mask", "layer_mask texture_float one none null null"},
      {"TexModoExtractAlpha", "texture", "texture texture one (0, 0, 0, 1) null null"},
      {"TexModoEnvironmentColor", "type",
       "type int one 2 null \"enum=(0:Constant; 1:2 Color Gradient; 2:4 Color Gradient; 3:CIE Overcast Sky; "
       "4:Physically-based Daylight;)\""},
      {"UVWGenModo", "uv_matrix",
       "uv_matrix matrix one identity \"These are the m00...m22 channels from MODO. "
       "The matrix is in row-major order.\" null"},
      {"TexModoSampler", "locatorTransform", "locatorTransform transform(1) one identity null null"},
      {"MtlSelectRE", "alpha_elements",
       "alpha_elements plugin(EXT_RENDER_CHANNEL) list none \"A list of alpha render elements.\" null"},
      {"BRDFModoUnreal", "specular",
       "specular texture_float one 1 \"Incident specular amount for the dielectric sub-material.\" "
       "\"minValue=(0.0), maxValue=(12.5)\""},
      {"TexMayaMountain", "depth_max", "depth_max float one 20 \"depth Max\" null"},
      {"TexNoiseMaya", "depth_max",
       "depth_max int one 3 \"Controls how much calculation is done by the Noise texture\" null"},
      {"TexMayaSolidFractal", "depth1", "depth1 texture one (0, 8, 0, 1) null null"},
      {"TexMayaFluid", "color_values",
       "color_values color list (1, 1, 1) \"The color grid data, an index into this is computed as follows : "
       "idx = size_x*size_y*zidx + size_x*yidx + xidx\" null"},
      {"TexMayaFluid", "velocity",
       "velocity plugin(EXT_MAYA_FLUID_TEXTURE) one none \"Velocity texture for the first frame. Used to "
       "calculate the motion blur. \" null"},
      {"ParticleTex", "particle_systems",
       "particle_systems plugin(EXT_ZETH_PLUGIN) list none \"List of particle systems to get the particle "
       "data from\" null"},
      {"TexUserInteger", "scalar", "scalar output_texture_float - - null null"},
      {"TexUserColor", "user_attribute",
       "user_attribute string one \"\" \"User attribute name of type color or float; OR name of mapping "
       "channel\" null"},
      {"TexPlusMinusAverage", "input1D", "input1D plugin(EXT_TEXTURE_FLOAT) list none null null"},
      {"MayaMultiplyDivide", "operation",
       "operation int one 1 \"Operation (1 - multiply, 2 - divide, 3 - power)\" \"enum=(1:Multiply; "
       "2:Divide; "
       "3:Power)\""},
      {"UVWGenMayaPlace2dTexture", "rotate_frame",
       "rotate_frame float one 0 \"Rotate the frame after applying UV noise\" \"units=(radians), "
       "gpuSupport=(full)\""},
      {"UVWGenMayaPlace2dTexture", "uv_set_name",
       "uv_set_name string one \"\" \"The name of the uv channel that should be used.\" "
       "\"gpuSupport=(none)\""},
      {"MayaProjectionTex", "base_texture", "base_texture texture one none null \"gpuSupport=(full)\""},
      {"TexCombineFloat", "texture",
       "texture texture one none \"The texture\" \"overrides=(value;texture_multiplier), "
       "attributes=(partOf3dsMaxTriple), gpuSupport=(full)\""},
      {"TexMaxHairInfo", "color_a", "color_a texture one (0, 0, 0, 0) \"Color A\" null"},
      {"TexColorMask", "mask_alpha_is_luminance", "mask_alpha_is_luminance float one 0 null null"},
      {"TexColorConstant", "color", "color texture one (1, 1, 1, 1) null null"},
      {"TexAnimationCurve", "tangent_types",
       "tangent_types int list 0 \"Each control point has two tangents.  "
       "Each of these tangents hasits type.  It is specified by an integer "
       "from the following table: 0 - Fixed, 1 - Linear, 2 - Flat, 3 - Step, "
       "4 - Step next, 5 - Slow, 6 - Fast, 7 - Smooth, 8 - Clamped, 9 - "
       "Plateau, 10 - Auto.  For more information on their types, please "
       "visit Maya's documentation website.\" \"enum=(0: Fixed; 1: Linear; "
       "2: Flat; 3: Step; 4: Step next; 5: Slow; 6: Fast; 7: Smooth; 8: "
       "Clamped; 9: Plateau; 10: Auto)\""},
      {"TexThinFilm", "gamma", "gamma float one 1 null \"minValue=(0.05),maxValue=(20.0)\""},
      {"TexStencil", "uvwgen",
       "uvwgen plugin(EXT_UVW_GENERATOR) one none \"UVWGen from which the uvw coordinates will be taken\" "
       "null"},
      {"TexMeshVertexColor", "colors", "colors color list (0, 0, 0) null null"},
      {"TexVectorToColor", "input", "input texture_vector one (0, 0, 0) null null"},
      {"MayaMtlMatte", "matte_opacity",
       "matte_opacity texture_float one none \"Matte opacity (0 is transparent; 1 is opaque or normal)\" "
       "null"},
      {"TexGradRamp", "noise_treshold_low", "noise_treshold_low float one 0 null null"},
      {"TexGradRamp", "noise_low", ""},
      {"TexGradRamp", "positions", "positions float list 0.5 \"positions of the given colors\" null"},
      {"TexGradRamp", "interpolation",
       "interpolation int list 1 null \"enum=(0:None; 1:Linear; 2:ExpUp; 3:ExpDown; 4:Smooth; 5:Bump; "
       "6:Spike)\""},
      {"TexTiles", "holes", "holes int one 0 null \"minValue=(0), maxValue=(100), displayName=(Holes %)\""},
      {"TexSwirl", "center_x", "center_x float one -0.5 \"Center Position X\" null"},
      {"TexSwirl", "random_seed", "random_seed float one 0 null null"},
      {"TexNoiseMax", "iterations",
       "iterations texture_float one 3 \"Number of iterations for the fractal generator\" \"minValue=(1), "
       "maxValue=(20)\""},
      {"TexSmoke", "iterations", "iterations int one 5 null null"},
      {"TexNormalMapFlip", "texmap", "texmap texture one (0.5, 0.5, 1, 1) null null"},
      {"TexCompMax", "operator",
       "operator int one 0 null \"enum=(0:Add; 1:Subtract; 2:Difference; 3:Multiply; 4:Divide; 5:Minimum; "
       "6:Maximum; 7:Colorize Shift; 8:Colorize Tint; 9:Alpha Blend Straight; 10:Alpha Blend Premultiplied), "
       "minValue=(0), maxValue=(8)\""},
      {"TexLayeredMax", "masks", "masks plugin(EXT_TEXTURE_COLOR) list none null null"},
      {"TexLayeredMax", "alpha", "alpha texture_float one none null null"},
      {"ColorCorrection", "tint_strength", "tint_strength float one 0 \"\" \"minValue=(0), maxValue=(1)\""},
      {"ColorCorrection", "hue_tint", "hue_tint acolor one (0, 0, 0, 0) null null"},
      {"ColorCorrect", "texture_map",
       "texture_map texture one none \"The texture being color corrected\" null"},
      {"TexBerconWood", "rand_seed", "rand_seed float one 12.345 null \"minValue=(0.0)\""},
      {"TexBerconWood", "tex_high",
       "tex_high texture one none \"texture for high greshhold\" \"attributes=(textureSlot)\""},
      {"TexBerconNoise", "low_tresh", "low_tresh float one 0 null \"minValue=(0.0), maxValue=(1000.0)\""},
      {"TexBerconGrad", "positions", "positions float one 0.5 \"positions of the given colors\" null"},
      {"TexBerconGrad", "colors", "colors texture list none \"the given colors\" null"},
      {"TexBerconGrad", "use_dist", "use_dist int one 0 \"Whether to use distortion\" null"},
      {"TexBerconGrad", "dist_map2", ""},
      {"TexBerconTile", "pattern",
       "pattern string one \"0,1,1/.5,.5,1\" \"offset, height, width1, width2, ... / offset, height, width1 "
       "... Negative offset will be multiplied by row number try: -.25,1,1\" null"},
      {"TexBerconDistortion", "dist_map2", "dist_map2 texture list none \"distortion map 2\" null"},
  });

  // Pins the position of single parameters. Records are registered in table order, so a row
  // inserted earlier shifts the ones after it: in TexBerconWood, grain_lock at 34 has to stay
  // between noise_map2 at 33 and noise_map3 at 35.
  host.expectPlaces({{"TexMayaCloth", "gap_color", 28},
                     {"TexMayaLeather", "cell_color_tex", 29},
                     {"TexHairSampler", "hair_max_distance", 7},
                     {"TexZethFurSampler", "fur_max_distance", 4},
                     {"TexStencil", "uvwgen", 23},
                     {"TexFalloff", "blend_output", 23},
                     {"TexBerconWood", "noise_map2", 33},
                     {"TexBerconWood", "grain_lock", 34},
                     {"TexBerconWood", "noise_map3", 35},
                     {"TexBerconDistortion", "dist_str", 32},
                     {"TexBerconDistortion", "use_dist", 33}});

  // The ray-type query is its seven outputs and nothing else.
  std::vector<std::string> rayType = host.rows("TexModoRayType");
  // Fatal on a mismatch, because front() and back() below need a list that is not empty.
  ASSERT_EQ(rayType.size(), 7u);
  // The spaces around the kind keep the match to a whole column, so a kind that merely starts with
  // the same letters does not pass.
  for (const std::string& r : rayType)
    EXPECT_NE(r.find(" output_texture_float - - "), std::string::npos) << r;
  // The length includes the space after the name: "cameraRay" has 9 letters, so 10 characters are
  // compared and a longer name with the same beginning fails. The last row works alike, with 11
  // letters and 12 characters.
  EXPECT_EQ(rayType.front().substr(0, 10), "cameraRay ");
  EXPECT_EQ(rayType.back().substr(0, 12), "bounceCount ");
  EXPECT_EQ(host.rows("ParticleTex").size(), 45u);

  // Floats are the nearest to the decimal registered.
  const ZUtils::ZethParameterDef* frame =
      host.type("TexMayaFluid")->paramListDesc->findParamDef("frame_duration");
  // An exact comparison is meant here. 0.041667 lies about 3.3e-7 above 1/24, while neighbouring
  // floats of this size are about 3.7e-9 apart, so the two constants are different floats and a
  // default computed as 1 / 24 would be noticed.
  EXPECT_EQ(frame->defaultValue.f, 0.041667f);
  EXPECT_NE(frame->defaultValue.f, 1 / 24.0f);
}

// Covers two borderline shapes of a table: types whose parameter list exists but is empty, and
// types whose parameters carry neither description nor hints.
TEST(LateTextureTypes, EmptyListsAndListsWithoutTexts) {
  Loaded host;
  for (const char* hair : {"TexMayaHairTransparency", "TexMayaHairIncandescence", "TexMayaHairColor"}) {
    ZethPluginDesc* desc = host.type(hair);
    // The fatal checks come before the pointers are used. A failure leaves the whole test, so the
    // hair types after it and the second half are then not checked.
    ASSERT_NE(desc, nullptr) << hair;
    ASSERT_NE(desc->paramListDesc, nullptr) << hair;
    EXPECT_EQ(desc->paramListDesc->getNumParams(), 0) << hair;
    // A lookup in an empty list has to give null, here for a name that other types do register.
    EXPECT_EQ(desc->paramListDesc->findParamDef("color"), nullptr) << hair;
  }
  // The composite, mask, logic, correct, constant and condition pairs register no texts.
  for (const char* type :
       {"TexFloatComposite", "TexComposite", "TexFloatMask", "TexColorMask", "TexFloatLogic", "TexColorLogic",
        "TexFloatCorrect", "TexColorCorrect", "TexFloatConstant", "TexColorConstant", "TexFloatCondition",
        "TexColorCondition"}) {
    const auto& params = *host.type(type)->paramListDesc;
    // Without this check an empty list would pass, since the loop below would have nothing to look
    // at.
    ASSERT_GT(params.getNumParams(), 0) << type;
    for (int i = 0; i < params.getNumParams(); ++i) {
      // Checks the flags and not the texts. addOne hands over a null pointer when a record lacks
      // the matching flag, and this is where such a null has to show.
      EXPECT_FALSE(params.getParamDef(i)->hasDescription) << type << "." << params.getParamDef(i)->name;
      EXPECT_FALSE(params.getParamDef(i)->hasHints) << type << "." << params.getParamDef(i)->name;
    }
  }
}

// Each float of the 2D placement has a texture twin with its description and no default.
TEST(LateTextureTypes, PlacementTwinsShareTheirFloatsDescription) {
  Loaded host;
  const auto& params = *host.type("UVWGenMayaPlace2dTexture")->paramListDesc;
  // Counts the pairs found, so that the test cannot pass by matching nothing.
  int twins = 0;
  // Stops one short of the end because each step also looks at the following parameter.
  for (int i = 0; i + 1 < params.getNumParams(); ++i) {
    const ZUtils::ZethParameterDef& value = *params.getParamDef(i);
    const ZUtils::ZethParameterDef& twin = *params.getParamDef(i + 1);
    // A twin is recognised by place and name together: rotate_uv counts only if the very next
    // parameter is rotate_uv_tex. A texture parameter in the first position is skipped by its
    // type, so the twins themselves start no pair.
    if (twin.name != value.name + "_tex" || value.type != ZUtils::paramFloat) continue;
    ++twins;
    // Adds the float's name to the failure messages of this iteration, which would otherwise not
    // tell which pair went wrong.
    SCOPED_TRACE(value.name.c_str());
    EXPECT_EQ(twin.type, ZUtils::paramTextureFloat);
    // The pair differs in its defaults: the float has one, while the texture was registered
    // through the overload that takes no value.
    EXPECT_FALSE(twin.hasDefault);
    EXPECT_TRUE(value.hasDefault);
    EXPECT_EQ(twin.description, value.description);
    // The two groups do not overlap, so the expected hints take three forms: "gpuSupport=(none)"
    // for noise_u and noise_v, "units=(radians), gpuSupport=(full)" for the two rotations, and
    // "gpuSupport=(full)" for the other floats.
    bool noise = value.name == "noise_u" || value.name == "noise_v";
    bool radians = value.name == "rotate_frame" || value.name == "rotate_uv";
    EXPECT_EQ(std::string(value.hints.c_str()), std::string(radians ? "units=(radians), " : "") +
                                                    (noise ? "gpuSupport=(none)" : "gpuSupport=(full)"));
    // The twin's hint is the same for each pair, even where its float says full, and it does not
    // repeat the radians unit.
    EXPECT_EQ(twin.hints, "gpuSupport=(none)");
  }
  // A pair that is separated, renamed or given another type is skipped by the loop without a
  // failure; it shows only in this total.
  EXPECT_EQ(twins, 12);
}

// Compares stretches of rows between types that repeat the same parameters, so an edit to one
// table that misses its counterpart is caught. Where the counterparts differ on purpose, the rows
// are spelled out after the loop.
TEST(LateTextureTypes, SharedRunsAreEqualRowForRow) {
  Loaded host;
  // Rows from to from + rows - 1 of type must equal the rows of the other type that start at
  // ofFrom. The entry TexBerconTile 66, TexBerconWood 54, 4 compares tile rows 66 to 69 with wood
  // rows 54 to 57. The two short noise entries leave a gap: 51 is set against 54, and 53 and 54
  // against 56 and 57, so noise row 52 and wood row 55 are not compared.
  struct Run {
    const char* type;
    int from;
    const char* of;
    int ofFrom, rows;
  } runs[] = {
      // One builder's list for the three UVW generators.
      {"UVWGenObjectBBox", 0, "UVWGenMaxPointCloud", 0, 14},
      {"UVWGenObjectBBox", 0, "UVWGenPlanarWorld", 0, 14},
      // The BerCon head, and the distortion group of wood, noise and tile (noise's
      // strength has a soft limit of its own).
      {"TexBerconGrad", 0, "TexBerconWood", 0, 29},
      {"TexBerconDistortion", 0, "TexBerconNoise", 0, 29},
      {"TexBerconTile", 0, "TexBerconWood", 0, 34},
      {"TexBerconTile", 66, "TexBerconWood", 54, 4},
      {"TexBerconNoise", 51, "TexBerconWood", 54, 1},
      {"TexBerconNoise", 53, "TexBerconWood", 56, 2},
      // The curve group closes wood, noise and gradient.
      {"TexBerconNoise", 69, "TexBerconWood", 75, 3},
      {"TexBerconGrad", 45, "TexBerconWood", 75, 2},
      // The colour pair after the blocks of the Max noise types.
      {"TexSplat", 0, "TexNoiseMax", 0, 30},
      {"TexMarbleMax", 0, "TexNoiseMax", 0, 30},
      {"TexStucco", 0, "TexSwirl", 0, 30},
      {"TexComplexFresnel", 19, "TexThinFilm", 19, 3},
      {"TexColorCondition", 0, "TexComposite", 0, 4},
      {"ColorCorrection", 0, "ColorCorrect", 0, 2},
      {"TexUserScalar", 2, "TexUserInteger", 2, 2},
  };
  for (const Run& r : runs) {
    std::vector<std::string> a = host.rows(r.type), b = host.rows(r.of);
    // Both sizes are checked before any row is indexed, as reading a vector past its end is
    // undefined. The entry that starts at wood row 75 with 3 rows needs at least 78, which is that
    // type's full count.
    ASSERT_GE(a.size(), static_cast<size_t>(r.from + r.rows)) << r.type;
    ASSERT_GE(b.size(), static_cast<size_t>(r.ofFrom + r.rows)) << r.of;
    // Mismatches are not fatal, so one run reports each row that differs and not just the first.
    for (int i = 0; i < r.rows; ++i)
      EXPECT_EQ(a[r.from + i], b[r.ofFrom + i]) << r.type << " row " << r.from + i << " against " << r.of;
  }
  // The two dist_str rows agree except for softMaxValue, which only the noise type has. They are
  // written out in full so that neither the extra hint nor the common part can change unnoticed.
  EXPECT_EQ(host.row("TexBerconNoise", "dist_str"),
            "dist_str float one 0.1 null \"minValue=(0.0), maxValue=(1000.0), softMaxValue=(100.0)\"");
  EXPECT_EQ(host.row("TexBerconWood", "dist_str"),
            "dist_str float one 0.1 null \"minValue=(0.0), maxValue=(1000.0)\"");
  EXPECT_EQ(host.row("TexBerconGrad", "curve_input"),
            "curve_input texture_float one 0.5 \"If curve is used the gradient value will be taken from this "
            "texture\" null");
  // Its description lacks the closing parenthesis.
  const std::string wrapMode =
      "wrap_mode int one 0 \"Wrap mode (0 - wrap on 0.5 boundary; 1 - wrap on integer boundary\" ";
  // Only the beginning of the row is compared, which leaves the hints out. The expected text runs
  // on to the closing quote, so a parenthesis added after "boundary" would fail.
  EXPECT_EQ(host.row("UVWGenObjectBBox", "wrap_mode").substr(0, wrapMode.size()), wrapMode);
}

TEST(LateTextureTypes, InterfaceSetsAndIds) {
  Loaded host;
  // A line holds the type's name, its id, its own interface ids and its number of parameters.
  // "none" means no ids beyond EXT_ZETH_PLUGIN, which is not listed for the others either.
  host.expectTypeLines({
      {"TexModoSampler", "type TexModoSampler 2014020401 none 27"},
      {"MtlSelectRE", "type MtlSelectRE 2015061500 EXT_MATERIAL,EXT_BRDF 2"},
      {"TexMayaStucco", "type TexMayaStucco 201708151200 EXT_TEXTURE_COLOR 33"},
      {"TexMayaFluid", "type TexMayaFluid 2010042501 EXT_TEXTURE_COLOR,EXT_TEXTURE_FLOAT 14"},
      {"TexMayaFluidCombined", "type TexMayaFluidCombined 2010052401 none 2"},
      {"TexHairSampler", "type TexHairSampler 2012011501 none 8"},
      {"TexUserInteger", "type TexUserInteger 2016041250 EXT_TEXTURE_INT 4"},
      {"TexColorLogic", "type TexColorLogic 2015101517 EXT_TEXTURE_FLOAT 3"},
      {"TransformToTex", "type TransformToTex 2010021011 EXT_TEXTURE_TRANSFORM 1"},
      {"MayaMtlMatte", "type MayaMtlMatte 2006113001 EXT_MATERIAL,EXT_BRDF 4"},
      {"TexMeshVertexColor", "type TexMeshVertexColor 2009022301 EXT_TEXTURE_COLOR,EXT_TEXTURE_FLOAT 3"},
      {"TexTiles", "type TexTiles 200809051 EXT_TEXTURE_COLOR 48"},
      {"UVWGenObjectBBox", "type UVWGenObjectBBox 2007110302 EXT_UVW_GENERATOR 14"},
      {"ColorTextureToMono", "type ColorTextureToMono 2009072801 EXT_TEXTURE_FLOAT 2"},
      {"TexBerconWood", "type TexBerconWood 201110011 EXT_TEXTURE_COLOR 78"},
      {"TexThinFilm", "type TexThinFilm 2018241086 EXT_TEXTURE_COLOR 22"},
  });
  // Looks types up by id and checks that the name comes back. TexMayaStucco's id, 201708151200,
  // does not fit in 32 bits: cut to that width it would become 4139655584, so ids must keep their
  // full width on the way through the manager.
  for (const char* wide : {"TexMayaStucco", "TexMayaSolidFractal", "TexMayaCloth"}) {
    PluginDesc* byId = host.manager->findPluginDescById(host.type(wide)->getPluginID());
    ASSERT_NE(byId, nullptr) << wide;
    EXPECT_STREQ(byId->getName(), wide);
  }

  // Outputs of texture kinds do not make a texture: the sampler answers none.
  Plugin* sampler = host.manager->newPlugin("TexModoSampler", nullptr, 0);
  // Fatal, because the instance is used right after it.
  ASSERT_NE(sampler, nullptr);
  // The base interface is answered even though the type line above shows "none" for this type.
  EXPECT_NE(sampler->newInterface(EXT_ZETH_PLUGIN), nullptr);
  EXPECT_EQ(sampler->newInterface(EXT_TEXTURE_FLOAT), nullptr);
  EXPECT_EQ(sampler->newInterface(EXT_TEXTURE_COLOR), nullptr);
  // The instance goes back to the manager that created it and must not be used afterwards.
  host.manager->deletePlugin(sampler);
  Plugin* select = host.manager->newPlugin("MtlSelectRE", nullptr, 0);
  ASSERT_NE(select, nullptr);
  // The answer is compared as a number: 0xDEAD is a marker that says the id is supported, not the
  // address of an object, so nothing may be called through it.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(select->newInterface(EXT_BRDF)), 0xDEADu);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(select->newInterface(EXT_MATERIAL)), 0xDEADu);
  // A texture id is refused although the type does answer other ids, so the answers follow the
  // type's set.
  EXPECT_EQ(select->newInterface(EXT_TEXTURE_COLOR), nullptr);
  host.manager->deletePlugin(select);
}

// TexModoFresnelSchlick's type id is the number of the UVW-generator interface: a
// lookup of types never answers for interfaces, nor the other way round.
TEST(LateTextureTypes, ATypeIdThatIsAlsoAnInterfaceIdStaysAType) {
  Loaded host;
  // States the premise of the test. If the interface had another number, the lookup below would no
  // longer touch the clash between the two kinds of id.
  ASSERT_EQ(EXT_UVW_GENERATOR, 2014021801u);
  // Passing an interface constant to a lookup of types is deliberate: the number has to be taken
  // as a type id here.
  PluginDesc* fresnel = host.manager->findPluginDescById(EXT_UVW_GENERATOR);
  ASSERT_NE(fresnel, nullptr);
  EXPECT_STREQ(fresnel->getName(), "TexModoFresnelSchlick");
  // The descriptor's own id must not count as a supported interface. supportsInterface searches
  // the type's interface set and does not compare with getPluginID.
  EXPECT_FALSE(fresnel->supportsInterface(EXT_UVW_GENERATOR));
  EXPECT_TRUE(fresnel->supportsInterface(EXT_TEXTURE_FLOAT));
  // The other direction: looked up as an interface, the same number still gives the interface's
  // name.
  EXPECT_STREQ(interfaceName(EXT_UVW_GENERATOR), "EXT_UVW_GENERATOR");

  Plugin* instance = host.manager->newPlugin("TexModoFresnelSchlick", nullptr, 0);
  ASSERT_NE(instance, nullptr);
  // The instance has to agree with its descriptor, refusing the id that equals its type's and
  // answering the texture interface.
  EXPECT_EQ(instance->newInterface(EXT_UVW_GENERATOR), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(instance->newInterface(EXT_TEXTURE_FLOAT)), 0xDEADu);
  host.manager->deletePlugin(instance);

  // A parameter that requires UVW generators refuses the texture and takes a generator.
  const std::string text =
      "TexModoFresnelSchlick fresnel {}\nUVWGenObjectBBox box {}\n"
      "TexModoUVResetAndFalloff reset { uvwgen = box; }\nTexModoUVResetAndFalloff wrong { uvwgen = fresnel; "
      "}\n";
  ZUtils::ZethScene scene(host.manager, nullptr, ZUtils::ZethScene::modeParsing);
  scene.parseText(text.data(), text.size(), "ids.zescene");
  // One error for two assignments: "reset" takes the generator and only "wrong" is refused. The
  // check is fatal because front() needs an element.
  ASSERT_EQ(scene.errors().size(), 1u);
  // Searches for a fragment, so the words around it may change, but the message has to name the
  // interface that was required.
  EXPECT_NE(std::string(scene.errors().front().text().c_str()).find("does not answer EXT_UVW_GENERATOR"),
            std::string::npos)
      << scene.errors().front().text().c_str();
  // The refused assignment must not disturb the valid one: "reset" still refers to the very
  // instance called "box", compared by pointer.
  EXPECT_EQ(zedx::getPluginParam(ZUtils::zethPluginOf(scene.findInstanceByName("reset")), "uvwgen", nullptr),
            ZUtils::zethPluginOf(scene.findInstanceByName("box")));
}

// The particle texture's colour input and the common block's colour output share
// the name: a scene sets and reads the input, a reference reads the output.
TEST(LateTextureTypes, AParticleTextureSetsItsColourAndKeepsItsColourOutput) {
  Loaded host;
  const std::string text =
      "ParticleTex particle {\n  color = Color(0.2, 0.3, 0.4);\n  radius = 2;\n}\n"
      "TexInvert inverted {\n  texture = particle::color;\n}\n"
      "TexCompMax comp {\n  operator = 10;\n}\n";
  ZUtils::ZethScene scene(host.manager, nullptr, ZUtils::ZethScene::modeParsing);
  // The message is printed only on failure and tests for an empty error list first, since
  // parseText could report failure without any recorded error and front() would then have nothing
  // to return.
  ASSERT_EQ(scene.parseText(text.data(), text.size(), "particles.zescene"), 0)
      << (scene.errors().empty() ? "" : scene.errors().front().text().c_str());
  EXPECT_TRUE(scene.errors().empty());

  ZUtils::ZethPlugin* particle = ZUtils::zethPluginOf(scene.findInstanceByName("particle"));
  ASSERT_NE(particle, nullptr);
  // Exact equality works because both sides are the floats nearest to the same decimals.
  EXPECT_EQ(zedx::getColorParam(particle, "color"), (ZUtils::Color{0.2f, 0.3f, 0.4f}));
  EXPECT_FLOAT_EQ(zedx::getFloatParam(particle, "radius"), 2);
  // The value is stored at the input's place; the output holds nothing.
  EXPECT_NE(particle->paramList->getParam(31), nullptr);
  // Place 9 is the output and place 31 the input of the same name. A setter that took the first
  // match by name would have stored the value here.
  EXPECT_EQ(particle->paramList->getParam(9), nullptr);
  const auto& params = *particle->paramList->getDesc();
  EXPECT_TRUE(params.getParamDef(9)->isOutput);
  // Compares definitions by address, so the search among outputs has to return the very entry at
  // place 9 and not the input.
  EXPECT_EQ(params.findOutputDef("color"), params.getParamDef(9));

  const char* output = nullptr;
  // A reference such as particle::color comes back in two parts: the plug-in as the result, and
  // the name of the chosen output through the last argument.
  EXPECT_EQ(
      zedx::getPluginParam(ZUtils::zethPluginOf(scene.findInstanceByName("inverted")), "texture", &output),
      particle);
  EXPECT_STREQ(output, "color");
  // An operator past its hinted maximum is kept as written.
  EXPECT_EQ(zedx::getIntParam(ZUtils::zethPluginOf(scene.findInstanceByName("comp")), "operator"), 10);

  // A bare instance reads the registered colour, (1, 1, 1).
  const std::string bare = "ParticleTex plain {}\n";
  // A second scene gives an instance with no assignments. The first one's colour was set and would
  // hide the default.
  ZUtils::ZethScene other(host.manager, nullptr, ZUtils::ZethScene::modeParsing);
  ASSERT_EQ(other.parseText(bare.data(), bare.size(), "bare.zescene"), 0);
  EXPECT_EQ(zedx::getColorParam(ZUtils::zethPluginOf(other.findInstanceByName("plain")), "color"),
            (ZUtils::Color{1, 1, 1}));
}

}  // namespace

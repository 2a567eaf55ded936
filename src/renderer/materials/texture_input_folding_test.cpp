// BRDF inputs folded into texture records: every chain type of the walk over a
// constant, bitmaps with their buffers and coordinate generators, colour spaces, and
// the fixed order of invert before brightness and contrast.
#include "renderer/materials/testing/material_bed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "renderer/gpu/testing/captured_log.h"

namespace {

// fold() asks for a BRDF slot while slot_ still equals this; a test can store it in slot_ again to
// force a new allocation.
constexpr int32_t kNone = MaterialManager::kUnassigned;

// GoogleTest builds a new fixture object for each test, so the bed and slot_ start over from one
// test to the next; within a test they carry on from fold to fold.
class Folding : public ::testing::Test {
 protected:
  // ASSERT_EQ returns from the enclosing function, which must therefore be void. It leaves parse()
  // and not the test, so the statements after a failed parse still run.
  void parse(const std::string& text) {
    int errors = bed_.parse(text);
    std::string all;
    // Gathered before the assertion so that a failure prints the scene text together with the
    // parser's own messages.
    for (const auto& e : bed_.scene()->errors()) all += e.text().c_str() + std::string("\n");
    ASSERT_EQ(errors, 0) << text << all;
  }
  // The record folded from the owner's parameter(s), into BRDF slot 0.
  HLSLTextureData fold(const char* owner, TextureInputNames names, bool scalar = false,
                       FilterOutput* filter = nullptr) {
    if (slot_ == kNone) bed_.manager().allocateBRDF(slot_);
    // Starting from the defaults means that whatever the conversion leaves alone still reads as a
    // default; the fold without names at the end of the last test depends on this.
    HLSLTextureData r = MaterialManager::defaultTextureData(scalar);
    bed_.manager().convertTextureInput({slot_, nullptr}, r, bed_.instance(owner), names, filter);
    return r;
  }
  // The chain must define a texture named "t". Just the texture's name is passed on, with no base
  // colour and no multiplier, so the record shows what the chain alone folds to.
  HLSLTextureData foldChain(const std::string& chain) {
    parse(chain + "BRDFDiffuse owner { color_tex = t; }\n");
    return fold("owner", {"color_tex"});
  }
  int32_t slot_ = kNone;
  MaterialBed bed_{PROSKET_SHELLDESCS_LIB};
};

struct ChainRow {
  const char* chain;  // defines the texture "t" the owner's "color_tex" links
  float x;
  // Compared as a whole word, so a stray bit fails just like a missing one. The bare 1 in two rows
  // lies within kTexColorSpaceMask.
  int32_t flags;
  float texMult;
  float resultMult;
};

TEST_F(Folding, EveryChainTypeOfTheWalkFoldsItsConstant) {
  // The expected values are worked by hand. Brightness 0.1 and contrast 2 turn 0.3 into (0.3 -
  // 0.5) * 2 + 0.5 + 0.1 = 0.2. A combine of 0.2 with white at multiplier 0.5 gives 0.2 * 0.5 + 1
  // * 0.5 = 0.6, its result multiplier staying apart in resultMult. Gamma 0.5 raises 0.25 to the
  // power 1 / 0.5, which is 0.0625.
  const ChainRow rows[] = {
      {"Float3ToAColor t { float1 = 0.25; }\n", 0.25f, 0, 0, 1},
      {"ColorCorrection t { texture_map = AColor(0.3, 0.3, 0.3, 1); brightness = 0.1; contrast = 2; }\n", 0.2f,
       kTexColorCorrect, 0, 1},
      {"ColorCorrection t { texture_map = AColor(0.25, 0.25, 0.25, 1); lightness_mode = 1; adv_contrast = 2; }\n",
       0.5f, 1, 0, 1},
      {"TexBezierCurve t { input_float = 0.4; }\n", 0.4f, 0, 0, 1},
      {"TexBezierCurveColor t { input_color = AColor(0.1, 0.2, 0.3, 1); }\n", 0.1f, 0, 0, 1},
      {"TexCombineColor t { color = Color(0.2, 0.2, 0.2); texture = AColor(1, 1, 1, 1); texture_multiplier = 0.5; "
       "result_multiplier = 2; }\n",
       0.6f, 0, 0, 2},
      {"TexCombineFloat t { value = 0.3; texture = AColor(1, 1, 1, 1); texture_multiplier = 0.5; "
       "result_multiplier = 1; }\n",
       0.65f, 0, 0, 1},
      {"TexCombineColorLightMtl t { color = Color(0.4, 0.4, 0.4); result_multiplier = 3; }\n", 0.4f, 0, 0, 3},
      {"TexBezierCurve b { input_float = 0.5; }\nTexFloatToColor t { input = b; }\n", 0.5f, kTexIntensity, 0, 1},
      {"TexInvert t { texture = AColor(0.2, 0.2, 0.2, 1); }\n", 0.8f, kTexInvert, 0, 1},
      {"TexMaxGamma t { input = AColor(0.25, 0.25, 0.25, 1); color_space = 1; gamma = 0.5; }\n", 0.0625f, 1, 0, 1},
      {"TexMix t { color1 = AColor(0.7, 0.7, 0.7, 1); }\n", 0.7f, 0, 0, 1},
      {"TexModoBlendLayersColor t { background = AColor(0.2, 0.2, 0.2, 1); opacity = 0.5; "
       "foreground = AColor(1, 1, 1, 1); }\n",
       0.6f, 0, 0, 1},
      {"TexModoBlendLayersScalar t { background = 0.2; opacity = 0.5; foreground = 1; }\n", 0.6f, 0, 0, 1},
      {"TexOutput t { texmap = AColor(0.35, 0.35, 0.35, 1); }\n", 0.35f, 0, 0, 1},
      // Pass-through entries: the mean of two colours, a list element, a single input.
      {"TexChecker t { white_color = AColor(1, 1, 1, 1); black_color = AColor(0, 0, 0, 1); }\n", 0.5f, 0, 0, 1},
      {"TexBezierCurveColor e { input_color = AColor(0.9, 0.9, 0.9, 1); }\nTexLayered t { textures = List(e); }\n",
       0.9f, 0, 0, 1},
      {"TexAColorOp t { color_a = AColor(0.45, 0.45, 0.45, 1); }\n", 0.45f, 0, 0, 1},
      {"TexAColor t { texture = AColor(0.6, 0.6, 0.6, 1); }\n", 0.6f, 0, 0, 1},
  };
  for (const ChainRow& row : rows) {
    SCOPED_TRACE(row.chain);
    HLSLTextureData r = foldChain(row.chain);
    EXPECT_NEAR(r.color.x, row.x, 1e-5f);
    EXPECT_EQ(r.flagsAndColorspace, row.flags);
    EXPECT_EQ(r.texMult, row.texMult);
    EXPECT_EQ(r.resultMult, row.resultMult);
    // No chain here holds a bitmap, so an ID other than -1 would mean that a constant had been
    // registered as a texture.
    EXPECT_EQ(r.textureID, -1);
  }
}

TEST_F(Folding, UnsupportedTypeLogsAndLeavesTheOwnersValue) {
  // The capture has to exist before the fold, because the message is written while the chain is
  // walked.
  zedx::testing::CapturedLog log;
  HLSLTextureData r = foldChain("TexNormalBump t { }\n");
  EXPECT_EQ(log.count("Unsupported or unexpected plug-in type TexNormalBump (plug-in t), while loading textures."), 1);
  EXPECT_EQ(r.texMult, 0);
  EXPECT_EQ(r.textureID, -1);
}

TEST_F(Folding, ConstantAndBitmapWithBase) {
  // The path names no image, yet a texture ID is expected below: registering the bitmap must not
  // depend on its pixels.
  parse("BitmapBuffer buf { file = \"/nonexistent/base.png\"; }\nTexBitmap bmp { bitmap = buf; }\n"
        "BRDFDiffuse constant { color = Color(0.3, 0.2, 0.1); }\n"
        "BRDFDiffuse textured { color = Color(0.2, 0.2, 0.2); color_tex = bmp; color_tex_mult = 0.5; }\n");
  HLSLTextureData c = fold("constant", {"color"});
  EXPECT_EQ(c.texMult, 0);
  EXPECT_NEAR(c.color.x, 0.3f, 1e-6f);
  EXPECT_NEAR(c.color.z, 0.1f, 1e-6f);

  // With a bitmap the mix cannot be folded to one colour, so the parts stay separate: the owner's
  // 0.2 in color and the weight 0.5 in texMult.
  HLSLTextureData t = fold("textured", {"color_tex", "color", "color_tex_mult"});
  EXPECT_NEAR(t.color.x, 0.2f, 1e-6f);
  EXPECT_NEAR(t.color.y, 0.2f, 1e-6f);
  EXPECT_EQ(t.texMult, 0.5f);
  EXPECT_EQ(t.resultMult, 1);
  EXPECT_GE(t.textureID, 0);
  // Exactly one texture may be registered on the side, and the record has to point at that one.
  EXPECT_EQ(bed_.manager().brdfSide(0)->textures.count(), 1);
  EXPECT_EQ(bed_.manager().brdfSide(0)->textures[0].slot(), t.textureID);
}

// A constant under the owner's base folds whole, whichever type carries it: the owner's
// mix of its colour and the texture's constant.
TEST_F(Folding, ConstantTexturesUnderTheOwnersBaseFoldWhole) {
  // Three ways to carry the constant (0.9, 0.5, 0.2). The last reaches it as (0.45, 0.25, 0.1) at
  // full texture weight, times the result multiplier 2.
  const char* textures[] = {
      "TexAColor t { texture = AColor(0.9, 0.5, 0.2, 1); }\n",
      "TexCombineColor t { color = Color(0.9, 0.5, 0.2); texture_multiplier = 0; }\n",
      "TexCombineColor t { color = Color(0, 0, 0); texture = AColor(0.45, 0.25, 0.1, 1); texture_multiplier = 1; "
      "result_multiplier = 2; }\n",
  };
  for (const char* texture : textures) {
    SCOPED_TRACE(texture);
    // Makes the next fold allocate again, so a texture does not reuse the slot of the one before
    // it.
    slot_ = kNone;
    parse(std::string(texture) + "BRDFDiffuse owner { color = Color(0.1, 0.1, 0.1); color_tex = t; color_tex_mult = 0.5; }\n");
    const HLSLTextureData r = fold("owner", {"color_tex", "color", "color_tex_mult"});
    // Half the owner's 0.1 plus half the constant: 0.05 + 0.45 = 0.5, then 0.05 + 0.25 = 0.3 and
    // 0.05 + 0.1 = 0.15. The factor 2 of the last texture is already inside the colour, hence
    // resultMult 1.
    EXPECT_NEAR(r.color.x, 0.5f, 1e-6f);
    EXPECT_NEAR(r.color.y, 0.3f, 1e-6f);
    EXPECT_NEAR(r.color.z, 0.15f, 1e-6f);
    EXPECT_EQ(r.texMult, 0);
    EXPECT_EQ(r.resultMult, 1);
    EXPECT_EQ(r.textureID, -1);
  }
}

TEST_F(Folding, InvertComesBeforeBrightnessAndContrastInEitherOrder) {
  // Both nestings must give (1 - 0.3 - 0.5) * 2 + 0.5 + 0.1 = 1. Correcting first would give 0.2
  // and then 0.8 after the invert, so the value tells the two orders apart.
  for (const char* chain :
       {"ColorCorrection cc { texture_map = AColor(0.3, 0.3, 0.3, 1); brightness = 0.1; contrast = 2; }\n"
        "TexInvert t { texture = cc; }\n",
        "TexInvert inv { texture = AColor(0.3, 0.3, 0.3, 1); }\n"
        "ColorCorrection t { texture_map = inv; brightness = 0.1; contrast = 2; }\n"}) {
    SCOPED_TRACE(chain);
    HLSLTextureData r = foldChain(chain);
    EXPECT_NEAR(r.color.x, 1.0f, 1e-5f);
    EXPECT_EQ(r.flagsAndColorspace, kTexInvert | kTexColorCorrect);
  }
}

TEST_F(Folding, GammaStagesComposeIntoOnePowerCurve) {
  // Exponents multiply: 1 / 2.2 from the buffer and 1 / 2.2 from the gamma texture make 1 / 4.84.
  HLSLTextureData twice = foldChain(
      "BitmapBuffer buf { file = \"/nonexistent/g.png\"; color_space = 1; gamma = 2.2; }\n"
      "TexBitmap bmp { bitmap = buf; }\nTexMaxGamma t { input = bmp; color_space = 1; gamma = 2.2; }\n");
  EXPECT_EQ(twice.flagsAndColorspace & kTexColorSpaceMask, 1);
  EXPECT_NEAR(twice.invGamma, 1 / 4.84f, 1e-6f);
  EXPECT_EQ(twice.texMult, 1);

  // The sRGB buffer counts as a power of 2.4 once a gamma follows it, so the result is 2.4 / 2 =
  // 1.2 and the colour space changes from 2 to 1.
  HLSLTextureData srgb = foldChain(
      "BitmapBuffer buf { file = \"/nonexistent/s.png\"; color_space = 2; }\n"
      "TexBitmap bmp { bitmap = buf; }\nTexMaxGamma t { input = bmp; color_space = 1; gamma = 2; }\n");
  EXPECT_EQ(srgb.flagsAndColorspace & kTexColorSpaceMask, 1);
  EXPECT_NEAR(srgb.invGamma, 1.2f, 1e-6f);
}

TEST_F(Folding, BitmapCoordinatesOutputsAndInvert) {
  // The generator is reached through the randomizer's input. The repeat comes from the matrix
  // diagonal (0.5 and 2) and the offset from the first two translation components; the 0.3 terms
  // off the diagonal have no place in the record.
  HLSLTextureData r = foldChain(
      "UVWGenChannel uv { uvw_transform = Transform(Matrix(Vector(0.5, 0.3, 0), Vector(-0.3, 2, 0), "
      "Vector(0, 0, 1)), Vector(0.25, 0.75, 0.5)); crop_u = 1; crop_v = 0; }\n"
      "UVWGenRandomizer rnd { input = uv; }\n"
      "BitmapBuffer buf { file = \"/nonexistent/uv.png\"; }\n"
      "TexBitmap t { bitmap = buf; uvwgen = rnd; invert = 1; }\n");
  EXPECT_EQ(r.repeatUV.x, 0.5f);
  EXPECT_EQ(r.repeatUV.y, 2);
  EXPECT_EQ(r.offsetUV.x, 0.25f);
  EXPECT_EQ(r.offsetUV.y, 0.75f);
  EXPECT_EQ(r.flagsAndColorspace & (kTexCropU | kTexCropV | kTexInvert), kTexCropU | kTexInvert);

  // The output picked after "::" decides the flag, and the mask over both bits checks that the
  // other one stays clear.
  parse("BitmapBuffer buf { file = \"/nonexistent/a.png\"; }\nTexBitmap bmp { bitmap = buf; }\n"
        "BRDFDiffuse alpha { color_tex = bmp::out_alpha; }\nBRDFDiffuse intensity { color_tex = bmp::out_intensity; }\n");
  EXPECT_EQ(fold("alpha", {"color_tex"}).flagsAndColorspace & (kTexAlpha | kTexIntensity), kTexAlpha);
  EXPECT_EQ(fold("intensity", {"color_tex"}).flagsAndColorspace & (kTexAlpha | kTexIntensity), kTexIntensity);
}

TEST_F(Folding, ScalarInputsReadTheFloatAndFiltersReachTheCaller) {
  parse("BitmapBuffer buf { file = \"/nonexistent/f.png\"; filter_type = 2; filter_blur = 0.25; }\n"
        "TexBitmap bmp { bitmap = buf; }\nBRDFZethMtl z { reflect_glossiness = 0.35; bump_map = bmp; }\n");
  // A scalar input lands in x alone, and y keeps its 0.
  HLSLTextureData g = fold("z", {"reflect_glossiness"}, true);
  EXPECT_NEAR(g.color.x, 0.35f, 1e-6f);
  EXPECT_EQ(g.color.y, 0);
  FilterOutput filter;
  // The filter settings belong to the buffer behind the bitmap and come back through the extra
  // pointer, not in the record.
  HLSLTextureData b = fold("z", {"bump_map"}, true, &filter);
  EXPECT_GE(b.textureID, 0);
  EXPECT_EQ(filter.type, 2);
  EXPECT_EQ(filter.blur, 0.25f);
  // Without a texture name nothing is written.
  HLSLTextureData none = fold("z", {});
  EXPECT_EQ(none.color.x, 0);
  EXPECT_EQ(none.textureID, -1);
}

}  // namespace

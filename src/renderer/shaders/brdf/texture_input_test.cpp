// Folded inputs at a uv: every flag combination of a sampled value against the same
// operations on a constant (a 1 x 1 texture equals its folded constant), the
// coordinate transform and crop, and the cases that fall back to the constant.
#include "renderer/shaders/brdf/texture_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "renderer/post/colour_lut.h"
#include "renderer/materials/material_manager.h"
#include "renderer/shaders/brdf/testing/image_source.h"

namespace zedx {
namespace {

using testing::ImageSource;

// The manager's fold of a constant, in its order (colour space, intensity, invert,
// brightness and contrast, the mix with the base).
swd::float3 foldConstant(const HLSLTextureData& r, swd::float3 c, swd::float3 base, float texMult) {
  for (int i = 0; i < 3; ++i) {
    if ((r.flagsAndColorspace & 3) == 1) c[i] = std::pow(c[i], r.invGamma);
    if ((r.flagsAndColorspace & 3) == 2) c[i] = srgbToLinearChannel(c[i]);
  }
  if (r.flagsAndColorspace & kTexIntensity) c = swd::float3((c.x + c.y + c.z) / 3);
  if (r.flagsAndColorspace & kTexInvert) c = swd::float3(1.0f) - c;
  if (r.flagsAndColorspace & kTexColorCorrect) {
    for (int i = 0; i < 3; ++i) c[i] = (c[i] - 0.5f) * r.ccContrast + 0.5f + r.ccBrightness;
  }
  return base * (1 - texMult) + c * texMult;
}

TEST(TextureInput, EveryFlagCombinationOfATexelMatchesItsFoldedConstant) {
  const swd::float4 texel = {0.2f, 0.5f, 0.8f, 0.35f};
  const swd::float3 base = {0.9f, 0.1f, 0.4f};
  ImageSource source;
  source.addConstant(3, texel);
  int rows = 0;
  for (int space : {0, 1, 2}) {
    for (int select : {0, kTexIntensity, kTexAlpha}) {
      for (int invert : {0, kTexInvert}) {
        for (int cc : {0, kTexColorCorrect}) {
          for (bool scalar : {false, true}) {
            for (float texMult : {1.0f, 0.3f}) {
              for (float resultMult : {1.0f, 0.5f}) {
                HLSLTextureData r = MaterialManager::defaultTextureData(scalar);
                r.flagsAndColorspace |= space | select | invert | cc;
                r.invGamma = 2.2f;
                r.ccBrightness = 0.1f;
                r.ccContrast = 1.5f;
                r.textureID = 3;
                r.color = base;
                r.texMult = texMult;
                r.resultMult = resultMult;
                SCOPED_TRACE("flags " + std::to_string(r.flagsAndColorspace) + " texMult " +
                             std::to_string(texMult) + " resultMult " + std::to_string(resultMult));
                const swd::float3 sampled = evalTextureInput(r, {0.3f, 0.6f}, &source);
                // the constant the manager folds from the same chain over the texel
                HLSLTextureData constant = r;
                constant.textureID = -1;
                constant.texMult = 0;
                swd::float3 value = {texel.x, texel.y, texel.z};
                if (select == kTexAlpha) {
                  // alpha is chosen before any operation and never decoded
                  constant.flagsAndColorspace &= ~(3 | kTexAlpha);
                  value = swd::float3(texel.w);
                }
                constant.color = foldConstant(constant, value, base, texMult);
                const swd::float3 folded = evalTextureInput(constant, {0.3f, 0.6f}, nullptr);
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(sampled[i], folded[i], 1e-6f) << "component " << i;
                EXPECT_NEAR(evalScalarInput(r, {0.3f, 0.6f}, &source), folded.x, 1e-6f);
                ++rows;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(rows, 3 * 3 * 2 * 2 * 2 * 2 * 2);
}

TEST(TextureInput, CoordinatesAreScaledOffsetAndCropped) {
  ImageSource source;
  // 2 x 1: left texel red, right texel green
  source.add(0, {2, 1, {{1, 0, 0, 1}, {0, 1, 0, 1}}});
  HLSLTextureData r = MaterialManager::defaultTextureData(false);
  r.textureID = 0;
  r.texMult = 1;
  r.color = {0, 0, 1};
  r.repeatUV = {2, 3};
  r.offsetUV = {-0.5f, 0.25f};
  evalTextureInput(r, {0.5f, 0.25f}, &source);
  EXPECT_FLOAT_EQ(source.last.x, 0.5f);
  EXPECT_FLOAT_EQ(source.last.y, 1.0f);

  struct Row {
    int crop;
    swd::float2 uv;  // u' = 2u - 0.5, v' = 3v + 0.25
    float blue;      // 1: the constant, 0: the texture
  };
  const Row rows[] = {
      {kTexCropU, {0.5f, 0.1f}, 0},  {kTexCropU, {0.2f, 0.1f}, 1},  {kTexCropU, {0.75f, 0.1f}, 1},  // u' = 1 is out
      {kTexCropU, {0.25f, 0.9f}, 0}, {kTexCropV, {0.2f, 0.1f}, 0},  {kTexCropV, {0.5f, 0.3f}, 1},
      {kTexCropV, {0.5f, -0.1f}, 1}, {kTexCropU | kTexCropV, {0.5f, 0.2f}, 0},
      {kTexCropU | kTexCropV, {0.5f, 0.26f}, 1},
      {0, {0.2f, 0.9f}, 0},  // without crop the texture repeats
  };
  for (const Row& row : rows) {
    r.flagsAndColorspace = row.crop;
    EXPECT_EQ(evalTextureInput(r, row.uv, &source).z, row.blue) << "crop " << row.crop << " uv " << row.uv.x << " "
                                                                << row.uv.y;
  }
}

TEST(TextureInput, MissingTexturesCountAsTexMultZero) {
  ImageSource source;
  source.addConstant(1, {1, 1, 1, 1});
  HLSLTextureData r = MaterialManager::defaultTextureData(false);
  r.color = {0.25f, 0.5f, 0.75f};
  r.texMult = 0.6f;
  r.resultMult = 2;
  const swd::float3 constant = {0.5f, 1.0f, 1.5f};
  for (int slot : {-1, 7}) {
    r.textureID = slot;
    const swd::float3 v = evalTextureInput(r, {0.5f, 0.5f}, &source);
    EXPECT_EQ(v.x, constant.x);
    EXPECT_EQ(v.z, constant.z);
  }
  r.textureID = 1;
  EXPECT_EQ(evalTextureInput(r, {0.5f, 0.5f}, nullptr).y, constant.y) << "no texture table";
  const int before = source.fetches;
  r.texMult = 0;
  EXPECT_EQ(evalTextureInput(r, {0.5f, 0.5f}, &source).y, constant.y);
  EXPECT_EQ(source.fetches, before) << "a constant needs no fetch";
  r.texMult = 0.6f;
  EXPECT_NEAR(evalTextureInput(r, {0.5f, 0.5f}, &source).x, (0.4f * 0.25f + 0.6f) * 2, 1e-6f);
}

TEST(TextureInput, SrgbDecodeIsTheManagersCurve) {
  for (int i = 0; i <= 1000; ++i) {
    const float c = i / 1000.0f;
    EXPECT_NEAR(srgbDecode(c), srgbToLinearChannel(c), 1e-7f) << c;
  }
}

}  // namespace
}  // namespace zedx

/*
 * Pins the blend functions, reached through the public key lookup, and the colour conversions to
 * values worked out by hand. Most cases use opaque pixels so that the blend formula shows by
 * itself; one test is devoted to alpha. The tests work on plain float arrays and need no files.
 * Tolerances are wider where rounded constants in the conversions add small errors.
 */
#include "renderer/images/psd_blend.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ZUtils {
namespace {

// With both alphas 1 the result is the blended value itself.
TEST(PsdBlend, OpaqueResultsOfEveryMode) {
  // Several modes appear more than once to reach both branches and the end values 0 and 1, where a
  // division needs its own case. The unknown key zzzz must act like norm. The whole-colour and HSL
  // modes are tested separately below.
  struct Case {
    const char* key;
    float b, s, expected;
  } cases[] = {
      {"norm", 0.2f, 0.7f, 0.7f},     {"dark", 0.2f, 0.7f, 0.2f},    {"mul ", 0.5f, 0.5f, 0.25f},
      {"idiv", 0.6f, 0.5f, 0.2f},     {"idiv", 1.0f, 0.0f, 1.0f},    {"idiv", 0.9f, 0.0f, 0.0f},
      {"lbrn", 0.6f, 0.5f, 0.1f},     {"lite", 0.2f, 0.7f, 0.7f},    {"scrn", 0.5f, 0.5f, 0.75f},
      {"div ", 0.25f, 0.5f, 0.5f},    {"div ", 0.0f, 1.0f, 0.0f},    {"div ", 0.3f, 1.0f, 1.0f},
      {"lddg", 0.6f, 0.5f, 1.0f},     {"over", 0.25f, 0.5f, 0.25f},  {"over", 0.75f, 0.5f, 0.75f},
      {"sLit", 0.25f, 0.75f, 0.375f}, {"sLit", 0.5f, 0.25f, 0.375f}, {"hLit", 0.5f, 0.75f, 0.75f},
      {"hLit", 0.5f, 0.25f, 0.25f},   {"vLit", 0.5f, 0.25f, 0.0f},   {"vLit", 0.5f, 0.75f, 1.0f},
      {"vLit", 0.0f, 0.75f, 0.0f},    {"lLit", 0.5f, 0.75f, 1.0f},   {"lLit", 0.5f, 0.25f, 0.0f},
      {"pLit", 0.2f, 0.75f, 0.5f},    {"pLit", 0.8f, 0.25f, 0.5f},   {"hMix", 0.6f, 0.3f, 0.0f},
      {"hMix", 0.6f, 0.5f, 1.0f},     {"diff", 0.2f, 0.7f, 0.5f},    {"smud", 0.5f, 0.5f, 0.5f},
      {"zzzz", 0.2f, 0.7f, 0.7f},
  };
  for (const Case& c : cases) {
    // Both colours are grey, so the three channels agree and checking the first is enough.
    float backdrop[3] = {c.b, c.b, c.b}, source[3] = {c.s, c.s, c.s}, out[4];
    psdBlendFunction(c.key)(backdrop, 1.0f, source, 1.0f, out);
    EXPECT_NEAR(out[0], c.expected, 1e-5) << c.key << " " << c.b << " " << c.s;
    EXPECT_EQ(out[3], 1.0f);
  }
}

TEST(PsdBlend, WholeColourModesPickByLuminance) {
  // The luminances are 0.1 and about 0.61. Green is checked because it differs most, 0.1 against
  // 0.9. The dark colour is the source both times, so one call must return the source and the
  // other the backdrop.
  float dark[3] = {0.1f, 0.1f, 0.1f}, light[3] = {0.2f, 0.9f, 0.2f}, out[4];
  psdBlendFunction("dkCl")(light, 1.0f, dark, 1.0f, out);
  EXPECT_FLOAT_EQ(out[1], 0.1f);
  psdBlendFunction("lgCl")(light, 1.0f, dark, 1.0f, out);
  EXPECT_FLOAT_EQ(out[1], 0.9f);
}

TEST(PsdBlend, AlphaCompositing) {
  float backdrop[3] = {0, 0, 0}, source[3] = {0.8f, 0.4f, 0.2f}, out[4];
  psdBlendFunction("norm")(backdrop, 0.0f, source, 0.5f, out);
  // The colour comes back undimmed: 0.5 * 0.8 is divided by the result alpha of 0.5.
  EXPECT_FLOAT_EQ(out[0], 0.8f);
  EXPECT_FLOAT_EQ(out[3], 0.5f);
  // With nothing visible on either side, all four outputs must be exactly 0 rather than the result
  // of a division by zero.
  psdBlendFunction("norm")(backdrop, 0.0f, source, 0.0f, out);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  float grey[3] = {0.5f, 0.5f, 0.5f};
  psdBlendFunction("mul ")(grey, 0.5f, grey, 0.5f, out);
  // 0.5 + 0.5 - 0.5 * 0.5 = 0.75.
  EXPECT_FLOAT_EQ(out[3], 0.75f);
}

TEST(PsdBlend, HslModesAndConversions) {
  float red[3] = {1, 0, 0}, grey[3] = {0.5f, 0.5f, 0.5f}, out[4];
  // Hue and saturation of red on a mid-grey's lightness: red at lightness 0.5.
  psdBlendFunction("colr")(grey, 1.0f, red, 1.0f, out);
  EXPECT_NEAR(out[0], 1.0f, 1e-4);
  EXPECT_NEAR(out[1], 0.0f, 1e-4);
  // Pure red already has lightness 0.5, so taking the lightness of mid-grey leaves it unchanged.
  psdBlendFunction("lum ")(red, 1.0f, grey, 1.0f, out);
  EXPECT_NEAR(out[0], 1.0f, 1e-4);
  // Grey has saturation 0, which turns red into a grey of the same lightness, 0.5.
  psdBlendFunction("sat ")(red, 1.0f, grey, 1.0f, out);
  EXPECT_NEAR(out[0], 0.5f, 1e-4);
  EXPECT_NEAR(out[1], 0.5f, 1e-4);
  // Blue, red and green are the largest channel in turn, followed by a grey, so each branch of the
  // hue choice runs. The second colour also has a negative raw hue that must wrap.
  float colours[][3] = {{0.2f, 0.6f, 0.9f}, {0.9f, 0.1f, 0.4f}, {0.3f, 0.8f, 0.1f}, {0.5f, 0.5f, 0.5f}};
  for (auto& c : colours) {
    float hsl[3], rgb[3];
    rgbToHSL(c[0], c[1], c[2], hsl);
    hslToRGB(hsl[0], hsl[1], hsl[2], rgb);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rgb[k], c[k], 2e-4);
  }
}

TEST(PsdBlend, LabAndCmykConversions) {
  float rgb[3];
  labToRGB(100.0f, 0.0f, 0.0f, rgb);
  for (float v : rgb) EXPECT_NEAR(v, 1.0f, 0.01f);
  labToRGB(0.0f, 0.0f, 0.0f, rgb);
  for (float v : rgb) EXPECT_NEAR(v, 0.0f, 0.01f);
  labToRGB(53.24f, 80.09f, 67.2f, rgb);  // sRGB red
  EXPECT_NEAR(rgb[0], 1.0f, 0.01f);
  EXPECT_NEAR(rgb[1], 0.0f, 0.02f);
  // Black multiplies the other three, so the second channel is 0.5 * 0.5 = 0.25.
  cmykToRGB(1.0f, 0.5f, 0.0f, 0.5f, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 0.5f);
  EXPECT_FLOAT_EQ(rgb[1], 0.25f);
  EXPECT_FLOAT_EQ(rgb[2], 0.0f);
}

}  // namespace
}  // namespace ZUtils

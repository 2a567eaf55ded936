#pragma once
// Colour arithmetic of layered documents: the blend modes and the colour-space
// conversions, all on floats between 0 and 1.
#include <cstdint>

namespace ZUtils {

// One blend mode by its four-character key; an unknown key is normal blending.
using PSDBlendFunction = void (*)(const float* backdrop, float backdropAlpha, const float* source,
                                  float sourceAlpha, float* out);
PSDBlendFunction psdBlendFunction(const char key[4]);

void cmykToRGB(float c, float m, float y, float k, float* rgb);
void labToRGB(float L, float a, float b, float* rgb);
void xyzToSRGB(float X, float Y, float Z, float* rgb);
void rgbToHSL(float r, float g, float b, float* hsl);
void hslToRGB(float h, float s, float l, float* rgb);

}  // namespace ZUtils

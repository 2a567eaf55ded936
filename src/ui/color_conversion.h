// Stored colours are linear RGB; swatches show them sRGB-encoded.
#pragma once

#include <QColor>

// The sRGB transfer functions of IEC 61966-2-1 in single precision: linear to display
// (at most 0.0031308 is the linear segment) and display to linear (below 0.04045).
float srgbEncode(float linear);
float srgbDecode(float display);

// The same for 8-bit values: trunc(min(255, 256 × function(n / 255))), so that 255 stays
// 255 and the display value 128 is the linear 55.
int srgbEncodeByte(int linear);
int srgbDecodeByte(int display);

// Whether two colours hold the same RGBA values, whatever spec (RGB, HSV) they carry; an
// invalid colour equals only an invalid one.
bool sameColorValues(const QColor& a, const QColor& b);

// The colour a swatch shows for a linear colour: each channel through the sRGB transfer
// function (IEC 61966-2-1) in single precision; opaque.
QColor linearToSrgbColor(const QColor& linear);

// A colour whose channels may exceed 1 as a showable colour and the factor taken out.
struct NormalizedColor {
  QColor color;
  float multiplier = 1.0f;
};

// Divides the three channels by the largest when it is above 1 (the multiplier), then
// takes each channel as the integer part of 255 × max(0, channel), alpha 255.
NormalizedColor normalizeColorIntensity(float r, float g, float b);

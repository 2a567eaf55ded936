// Stored colours are linear RGB; swatches show them sRGB-encoded.
#pragma once

#include <QColor>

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

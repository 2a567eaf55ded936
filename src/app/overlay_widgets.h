// Helpers of the overlay window's content, over the current Dear ImGui frame.
#pragma once

#include "foundation/ref_string.h"

// A greyed "(?)" on the line of the previous item whose tooltip shows `text` wrapped at
// 450 pixels.
void helpMarker(const char* text);
// One text line, formatted into at most 1023 characters.
void overlayTextLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The renderer's name of a debug texture index; "DBG_TEX_NONE" outside 1 to 23.
ZUtils::RefString debugTextureName(int index);
// The "AO Radius" slider's bound after "Dec" and "Inc": halved or doubled within 1 and 1000.
float decreasedRadiusBound(float bound);
float increasedRadiusBound(float bound);
// A slider over a float value kept within [low, high]; true when the value changed.
bool clampedSlider(const char* label, float& value, float low, float high, const char* format);

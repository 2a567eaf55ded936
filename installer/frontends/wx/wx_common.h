// What every window of the graphical front end shares: the two scale factors, the
// text conversions between the installer's UTF-8 and the toolkit's strings, the
// colour words of the install description and the font factory.
#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>
#include <wx/window.h>

#include <cstdint>

#include "engine/colour_value.h"

namespace wxfe {

// Factor of every position and size of the install description; 1.0 until measured.
extern double uiScale;
// Factor of pixel font sizes; 1.0 until measured.
extern double fontScale;
// The last Alt state any self-drawn control saw.
extern bool altKeyDown;

inline int scaled(double units) { return static_cast<int>(units * uiScale); }
int scaledFontSize(int n);

// Strict UTF-8 both ways; an invalid sequence gives an empty text.
wxString fromUtf8(const char* text);
// At most capacity - 1 bytes and a terminating zero; the bytes written.
int toUtf8(const wxString& text, char* buffer, int capacity);

inline bool colourSet(uint32_t word) { return word != kColourNotSet; }
// The opaque colour of a word (red in the low byte).
inline wxColour opaqueColour(uint32_t word) {
  return wxColour(word & 0xff, (word >> 8) & 0xff, (word >> 16) & 0xff, 255);
}
inline uint32_t colourWord(const wxColour& c) {
  return 0xff000000u | (uint32_t(c.Blue()) << 16) | (uint32_t(c.Green()) << 8) | uint32_t(c.Red());
}
// A theme colour blended onto a background by its opacity (bits 24-31).
wxColour blendThemeColour(uint32_t value, const wxColour& background);
wxColour blendColours(const wxColour& fg, const wxColour& bg, float t);

// Pixel height floor(size * fontScale + 0.5), in the second build size * uiScale
// truncated, unless size is -1; weight 2 light, 3 bold, 0 unchanged, anything else
// normal.
wxFont makeFont(int size, int weight, const wxWindow* reference);

}  // namespace wxfe

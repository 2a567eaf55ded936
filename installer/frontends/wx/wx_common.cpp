/*
 * Supplies text, colour and font helpers built on two global scale factors, which start at 1.0 and
 * feed the pixel sizes chosen in makeFont. Text crosses between UTF-8 buffers and wxString,
 * colours are mixed channel by channel, and fonts are derived from a window's font or the system's
 * default.
 */
#include "frontends/wx/wx_common.h"

#include <wx/settings.h>

#include <cmath>
#include <cstring>

#include "system/zutils/dialect.h"

namespace wxfe {

double uiScale = 1.0;
double fontScale = 1.0;
bool altKeyDown = false;

int scaledFontSize(int n) { return static_cast<int>(std::floor(n * fontScale + 0.5)); }

wxString fromUtf8(const char* text) {
  if (!text || !*text) return wxString();
  return wxString::FromUTF8(text);
}

// The cut steps back while the first dropped byte is a continuation byte. With capacity 4, "a€"
// takes four bytes, so n starts at 3, falls to 1 at the lead byte of the euro sign, and only "a"
// is stored.
int toUtf8(const wxString& text, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  wxScopedCharBuffer bytes = text.utf8_str();
  size_t n = bytes.length();
  if (n > size_t(capacity - 1)) {
    n = size_t(capacity - 1);
    // Never leave half a character at the cut.
    while (n > 0 && (static_cast<unsigned char>(bytes.data()[n]) & 0xc0) == 0x80) --n;
  }
  std::memcpy(buffer, bytes.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

// Channels are truncated, not rounded: 0x400000c8 over a red of 100 gives t = 0.251 and red 125.
wxColour blendThemeColour(uint32_t value, const wxColour& background) {
  const float t = float((value >> 24) & 0xff) * 0.003921569f;
  auto mix = [&](unsigned c, unsigned b) { return static_cast<unsigned char>(int(float(c) * t + float(b) * (1.0f - t))); };
  return wxColour(mix(value & 0xff, background.Red()), mix((value >> 8) & 0xff, background.Green()),
                  mix((value >> 16) & 0xff, background.Blue()), 255);
}

wxColour blendColours(const wxColour& fg, const wxColour& bg, float t) {
  auto mix = [&](unsigned c, unsigned b) { return static_cast<unsigned char>(int(float(c) * t + float(b) * (1.0f - t))); };
  return wxColour(mix(fg.Red(), bg.Red()), mix(fg.Green(), bg.Green()), mix(fg.Blue(), bg.Blue()), 255);
}

wxFont makeFont(int size, int weight, const wxWindow* reference) {
  wxFont font = reference ? reference->GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  if (!font.IsOk()) font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  // The second build has no fontScale: the size times uiScale, truncated.
  if (size != -1)
    font.SetPixelSize(wxSize(0, ZUtils::isSecondDialect(ZUtils::libraryDialect()) ? int(size * uiScale)
                                                                                   : scaledFontSize(size)));
  switch (weight) {
    case 0: break;
    case 2: font.SetWeight(wxFONTWEIGHT_LIGHT); break;
    case 3: font.SetWeight(wxFONTWEIGHT_BOLD); break;
    default: font.SetWeight(wxFONTWEIGHT_NORMAL); break;
  }
  return font;
}

}  // namespace wxfe

// Pure rules of the window front end, on a display of the program's own: colour
// blending, image fitting and reduction, geometry, sizing, label splitting, the
// scale measure, text fitting, parameter formatting and the radio option cap.
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>

#include "frontends/wx/custom_controls.h"
#include "frontends/wx/dialog_fields.h"
#include "frontends/wx/image_helpers.h"
#include "frontends/wx/main_frame.h"
#include "frontends/wx/page_elements.h"
#include "frontends/wx/wx_common.h"
#include "frontends/wx/wx_gui.h"
#include "frontends/wx/xvfb_harness.h"

namespace {

using namespace wxfe;

// Sets the global scale for one test and puts the old value back on leaving the scope, even when a
// failed ASSERT returns early. Without it a test's scale would leak into the tests after it.
struct ScaleGuard {
  explicit ScaleGuard(double s) : old(uiScale) { uiScale = s; }
  ~ScaleGuard() { uiScale = old; }
  double old;
};

// The colour value holds alpha in its top byte, then blue, green and red: 0xffff8040 gives red
// 0x40, green 0x80 and blue 0xff. At alpha 128 the weight is 128 / 255, so red is 64 x 0.50196 +
// 10 x 0.49804 = 37.1, cut to 37.
TEST(WxHelpers, BlendThemeColourByOpacity) {
  const wxColour background(10, 20, 30);
  struct Row {
    uint32_t value;
    int r, g, b;
  } rows[] = {
      {0x00ff8040u, 10, 20, 30},                     // alpha 0: the background
      {0xffff8040u, 0x40, 0x80, 0xff},               // alpha 255: the colour itself
      {0x80ff8040u, int(64 * 0.50196f + 10 * (1 - 0.50196f)), int(128 * 0.50196f + 20 * (1 - 0.50196f)),
       int(255 * 0.50196f + 30 * (1 - 0.50196f))},  // alpha 128: weight 0.50196
  };
  for (const Row& row : rows) {
    wxColour c = blendThemeColour(row.value, background);
    EXPECT_EQ(c.Red(), row.r) << std::hex << row.value;
    EXPECT_EQ(c.Green(), row.g) << std::hex << row.value;
    EXPECT_EQ(c.Blue(), row.b) << std::hex << row.value;
    EXPECT_EQ(c.Alpha(), 255);
  }
  // The weight belongs to the first colour: red 200 x 0.2 = 40, green 100 x 0.2 = 20, blue 100 x
  // 0.8 = 80.
  EXPECT_EQ(blendColours(wxColour(200, 100, 0), wxColour(0, 0, 100), 0.2f), wxColour(40, 20, 80));
}

// A box side of 0 leaves that side to follow the proportions: a width of 97 gives 50 x 97 / 100 =
// 48.5, cut to 48, and a height of 20 gives a width of 40.
TEST(WxHelpers, FitImageKeepsPixelsWithinTwoPixels) {
  ScaleGuard scale(1.0);
  wxImage image(100, 50);
  image.SetRGB(wxRect(0, 0, 100, 50), 9, 9, 9);
  struct Row {
    int boxW, boxH, wantW, wantH;
    bool shared;
  } rows[] = {
      {98, 48, 100, 50, true},   // 2 smaller: the image itself
      {0, 0, 100, 50, true},     // no box
      {97, 0, 97, 48, false},    // 3 narrower: reduced
      {50, 0, 50, 25, false},    // half: reduced, height from the width
      {0, 20, 40, 20, false},    // height given: width from it
  };
  for (const Row& row : rows) {
    wxImage fitted = fitImage(image, row.boxW, row.boxH);
    EXPECT_EQ(fitted.GetWidth(), row.wantW) << row.boxW << "x" << row.boxH;
    EXPECT_EQ(fitted.GetHeight(), row.wantH) << row.boxW << "x" << row.boxH;
    if (row.shared) {
      // IsSameAs compares the shared pixel data, not its contents, so a copy with equal pixels
      // would fail here.
      EXPECT_TRUE(fitted.IsSameAs(image)) << row.boxW << "x" << row.boxH;
    }
  }
}

TEST(WxHelpers, ReduceImageSpreadsEachPixelOverTwoTargets) {
  // 3 pixels to 2: p = 0, 0.5, 1; target 0 gets 1 x v0 + 0.5 x v1, target 1 gets 0.5 x v1 + 1 x v2.
  wxImage row(3, 1);
  row.SetRGB(0, 0, 255, 0, 0);
  row.SetRGB(1, 0, 0, 255, 0);
  row.SetRGB(2, 0, 0, 0, 255);
  Resampler resampler;
  wxImage out;
  reduceImage(resampler, out, row, 2, 1);
  ASSERT_EQ(out.GetWidth(), 2);
  // (1 x 1.0 + 0.5 x 0) / 1.5 = 0.6667 -> x 256 = 170.67 -> 170.
  EXPECT_EQ(out.GetRed(0, 0), 170);
  // The middle pixel splits evenly, so both targets get 0.5 / 1.5 x 256 = 85.33 of green, cut to
  // 85.
  EXPECT_EQ(out.GetGreen(0, 0), 85);
  EXPECT_EQ(out.GetBlue(0, 0), 0);
  EXPECT_EQ(out.GetRed(1, 0), 0);
  EXPECT_EQ(out.GetGreen(1, 0), 85);
  EXPECT_EQ(out.GetBlue(1, 0), 170);
  EXPECT_FALSE(out.HasAlpha());
  // Weights depend on the two lengths alone, which is why one set can serve other images reduced
  // from 3 to 2. The address is compared below, so the result has to stay a reference.
  const Resampler::Weights& w = resampler.weights(3, 2);
  EXPECT_FLOAT_EQ(w.reciprocal[0], 1.0f / 1.5f);
  EXPECT_EQ(&w, &resampler.weights(3, 2));  // kept, not computed again
  // A larger target takes the toolkit's scaling.
  reduceImage(resampler, out, row, 6, 2);
  EXPECT_EQ(out.GetWidth(), 6);
}

TEST(WxHelpers, FlattenAlphaAndAvoidPanelGrey) {
  wxImage image(2, 1);
  image.InitAlpha();
  image.SetRGB(0, 0, 200, 100, 0);
  image.SetAlpha(0, 0, 0);
  image.SetRGB(1, 0, 200, 100, 0);
  image.SetAlpha(1, 0, 255);
  // The fully transparent pixel takes the background and the opaque one keeps its colour;
  // afterwards the image is opaque throughout.
  flattenAlpha(image, wxColour(10, 20, 30));
  EXPECT_EQ(image.GetRed(0, 0), 10);
  EXPECT_EQ(image.GetBlue(0, 0), 30);
  EXPECT_EQ(image.GetRed(1, 0), 200);
  EXPECT_EQ(image.GetAlpha(0, 0), 255);
  wxImage grey(2, 1);
  // Only the exact grey 240, 240, 240 is moved, to 241; the neighbour differs in blue alone and
  // stays as it is.
  grey.SetRGB(0, 0, 240, 240, 240);
  grey.SetRGB(1, 0, 240, 240, 241);
  avoidPanelGrey(grey);
  EXPECT_EQ(grey.GetRed(0, 0), 241);
  EXPECT_EQ(grey.GetGreen(0, 0), 241);
  EXPECT_EQ(grey.GetRed(1, 0), 240);
}

TEST(WxHelpers, ElementGeometry) {
  ScaleGuard scale(1.0);
  struct Row {
    const char* name;
    int x, y, w, h, hAlign, vAlign;
    wxRect want;
  } rows[] = {
      {"stretchRight", 40, 10, -20, 30, 0, 0, wxRect(40, 10, 701, 30)},
      {"fromRight", 30, 10, 10, 10, 23, 0, wxRect(730, 10, 10, 10)},
      {"fromBottom", 0, 50, 10, -10, 0, 24, wxRect(0, 470, 10, 41)},
      {"zero", 5, 5, 0, 0, 22, 22, wxRect(5, 5, 0, 0)},
  };
  for (const Row& row : rows) {
    // A negative size ends that far from the far edge, both end pixels counted: 760 - 20 - 40 + 1
    // = 701. Alignment 23 measures x from the right (760 - 30 = 730) and 24 measures y from the
    // bottom (520 - 50 = 470), so a height of -10 leaves 510 - 470 + 1 = 41.
    ElementLayout l;
    l.x = row.x, l.y = row.y, l.w = row.w, l.h = row.h, l.hAlign = row.hAlign, l.vAlign = row.vAlign;
    EXPECT_EQ(elementRect(l, 760, 520), row.want) << row.name;
  }
}

TEST(WxHelpers, ButtonSizing) {
  ScaleGuard scale(1.5);
  struct Row {
    const char* name;
    int x, y, w, h, hAlign, vAlign;
    bool link;
    wxRect want;
  } rows[] = {
      {"labelPlusMargin", 10, 10, 0, 0, 0, 0, false, wxRect(15, 15, 50 + 15, 12 + 15)},
      {"linkMargin", 10, 10, 0, 0, 0, 0, true, wxRect(15, 15, 50 + 6, 12 + 6)},
      {"toTheEdges", 10, 10, -10, -20, 0, 0, false, wxRect(15, 15, 760 - 15 - 15, 520 - 30 - 15)},
      {"fromRightAndBottom", 100, 40, 80, 30, 23, 24, false, wxRect(760 - 150, 520 - 60, 120, 45)},
  };
  for (const Row& row : rows) {
    // The layout is scaled by 1.5, while the label's measured 50 x 12 is not. A size of 0 means
    // label plus margin: 10 x 1.5 = 15 for a button, 4 x 1.5 = 6 for a link. A negative width
    // gives 760 - 15 - 15 = 730, without the extra pixel that elements get.
    ElementLayout l;
    l.x = row.x, l.y = row.y, l.w = row.w, l.h = row.h, l.hAlign = row.hAlign, l.vAlign = row.vAlign;
    EXPECT_EQ(buttonRect(l, 760, 520, 50, 12, row.link), row.want) << row.name;
  }
}

TEST(WxHelpers, FieldWidthsFromTheRightEdge) {
  ScaleGuard scale(1.0);
  struct Row {
    int w, want;
  } rows[] = {{-1, 760 - 16 - 25}, {0, 760 - 16 - 25}, {-40, 760 - 40 - 25}, {300, 300}};
  for (const Row& row : rows) {
    // Widths of -1 and 0 both leave the standard margin of 16, and the 25 passed last is taken off
    // as well: 760 - 16 - 25 = 719. A width of -40 uses its own margin instead, giving 695. A
    // height of -1 passes through unscaled.
    FieldDesc d;
    d.layout.w = row.w;
    d.layout.h = -1;
    scaleFieldLayout(d, 760, 520, 25);
    EXPECT_EQ(d.layout.w, row.want) << row.w;
    EXPECT_EQ(d.layout.h, -1);
  }
}

TEST(WxHelpers, MnemonicSplit) {
  struct Row {
    const char* text;
    bool has;
    const char *label, *before, *mnemonic, *after;
  } rows[] = {
      {"Next", false, "Next", "", "", ""},
      {"&Next", true, "Next", "", "N", "ext"},
      {"Go &back", true, "Go back", "Go ", "b", "ack"},
      {"A&&B", true, "A&B", "A", "&", "B"},
  };
  for (const Row& row : rows) {
    // The three parts around the mnemonic are filled only when there is one; a plain label leaves
    // them empty. A doubled ampersand becomes a single one in the label, and that character is
    // then reported as the mnemonic.
    MnemonicLabel m = parseLabel(row.text);
    EXPECT_EQ(m.hasMnemonic, row.has) << row.text;
    EXPECT_EQ(m.label, row.label) << row.text;
    EXPECT_EQ(m.before, row.before) << row.text;
    EXPECT_EQ(m.mnemonic, row.mnemonic) << row.text;
    EXPECT_EQ(m.after, row.after) << row.text;
  }
}

TEST(WxHelpers, UiScaleFromTheSampleWidth) {
  // Both globals are saved by hand, because ScaleGuard covers only uiScale.
  const double oldUi = uiScale, oldFont = fontScale;
  applyUiScale({290, 237});
  EXPECT_DOUBLE_EQ(uiScale, 1.0);
  EXPECT_NEAR(fontScale, 1.0, 1e-12);
  // The second number sets the interface scale, 474 / 237 = 2. The font scale multiplies that by
  // 290 / 145 = 2, giving 4.
  applyUiScale({145, 474});
  EXPECT_NEAR(uiScale, 2.0, 1e-12);
  EXPECT_NEAR(fontScale, 4.0, 1e-12);
  uiScale = oldUi, fontScale = oldFont;
  // Holds only with the font scale back at its starting value, so it has to follow the restoring
  // line.
  EXPECT_EQ(scaledFontSize(16), 16);
}

TEST(WxHelpers, TextFitting) {
  wxBitmap bitmap(64, 64);
  wxMemoryDC dc(bitmap);
  // A fixed-pitch font makes each width a number of characters times ch, so the expected texts do
  // not depend on which font the machine provides.
  dc.SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
  const int ch = dc.GetTextExtent("x").x;
  ASSERT_GT(ch, 0);
  // Many parts: the first and last parts around "...".
  EXPECT_EQ(shortenPath("C:\\a\\bb\\cc\\dd\\ee\\f", 14 * ch, dc), "C:\\a\\...\\ee\\f");
  // Three parts that do not fit: cut at the end.
  EXPECT_EQ(shortenPath("C:\\folder\\file", 9 * ch, dc), "C:\\fo...");
  // Four characters or fewer: nothing.
  EXPECT_EQ(shortenPath("abcd", 2 * ch, dc), "");
  // A word-less value is shown whole with "...".
  EXPECT_EQ(cutAtWord("abcdefghijklmnop", 5 * ch, dc), "abcdefghijklmnop...");
  // "one two..." takes 10 of the 12 characters; with the next word it would no longer fit, so the
  // cut falls back to the space before it.
  EXPECT_EQ(cutAtWord("one two three four", 12 * ch, dc), "one two...");
}

TEST(WxHelpers, ParameterFormatting) {
  struct Row {
    int kind;
    const char* value;
    const char* description;
    const char* want;
  } rows[] = {
      {31, "0", "", "No"},         {31, "2", "", "Yes"},         {31, "x", "", "No"},
      {32, "1", "Full;Compact", "Compact"},                      {32, "5", "Full;Compact", "5"},
      {35, "", "Shown text", "Shown text"},                      {36, "typed", "", "typed"},
      {0, "v", "", "Error reading parameter!"},
  };
  // Kind 31 reads the value as a number, so "x" counts as 0 and gives No. Kind 32 uses it as an
  // index from 0 into the description's list and falls back to the value itself when the index is
  // out of range, as with 5 of 2.
  for (const Row& row : rows) EXPECT_EQ(formatParameter(row.kind, row.value, row.description), row.want) << row.kind;
  EXPECT_EQ(parameterContentKind("checkbox"), 31);
  EXPECT_EQ(parameterContentKind("Info"), 35);
  // An empty name gives 0, the kind that formats as the error text above.
  EXPECT_EQ(parameterContentKind(""), 0);
}

TEST(WxHelpers, RadioFieldsHoldAtMostTwentyOptions) {
  // Starts as true so that the first call has to clear it.
  bool dropped = true;
  // The empty middle entry counts as an option, but the last semicolon does not open another: a,
  // empty, b.
  EXPECT_EQ(radioOptionLabels("a;;b;", &dropped).size(), 3u);
  EXPECT_FALSE(dropped);
  std::string many;
  for (int i = 0; i < 25; ++i) many += "o" + std::to_string(i) + ";";
  std::vector<std::string> labels = radioOptionLabels(many.c_str(), &dropped);
  EXPECT_EQ(labels.size(), 20u);
  EXPECT_TRUE(dropped);
  // The first twenty are kept in order, o0 to o19, and the last five go.
  EXPECT_EQ(labels.back(), "o19");
}

TEST(WxHelpers, OnlyWebAddressesLeaveTheHtmlView) {
  // The scheme decides, in capitals too. File addresses, drive paths and relative page names are
  // refused, so following such a link never hands it to another program as a web address.
  EXPECT_TRUE(wxCustomHtmlWindow::isWebAddress("https://example.invalid/x"));
  EXPECT_TRUE(wxCustomHtmlWindow::isWebAddress("HTTP://example.invalid"));
  EXPECT_FALSE(wxCustomHtmlWindow::isWebAddress("file:///etc/passwd"));
  EXPECT_FALSE(wxCustomHtmlWindow::isWebAddress("C:\\Windows\\notepad.exe"));
  EXPECT_FALSE(wxCustomHtmlWindow::isWebAddress("page2.html"));
}

TEST(WxHelpers, ViewDetailsAndTextFilter) {
  // A signed size is added to the base passed in, 9 + 2 = 11, while 14 below replaces it and an
  // unreadable size gives 0.
  ViewDetails v = parseViewDetails("ZubraMarkdown;font-size=+2;HAlign=center;TAlign=justify", 9);
  EXPECT_TRUE(v.markup);
  EXPECT_EQ(v.fontSize, 11);
  EXPECT_EQ(v.headingAlign, 3);
  EXPECT_EQ(v.paragraphAlign, 4);
  EXPECT_EQ(parseViewDetails("font-size=x", 9).fontSize, 0);
  EXPECT_EQ(parseViewDetails("font-size=14", 9).fontSize, 14);
  // Tabs are dropped, and a carriage return becomes a line feed.
  EXPECT_EQ(filterElementText("a\tb\nc\rd"), "ab\ncd");
  // n = 3 never repeats; n = 1 always 0.
  int last = nextSlideIndex(3);
  for (int i = 0; i < 50; ++i) {
    // The function remembers its last answer between calls, so each result is compared with the
    // one just before it. With a single slide a repeat can not be avoided, hence the separate case
    // below.
    int next = nextSlideIndex(3);
    EXPECT_NE(next, last);
    last = next;
  }
  EXPECT_EQ(nextSlideIndex(1), 0);
}

}  // namespace

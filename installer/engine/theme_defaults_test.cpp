/*
 * Checks how Installer::applyThemeColours fills the colour slots that dialogs, static elements,
 * fields and buttons leave unset. The fixture gives theme slot i the value colour(i + 1), so an
 * expected number points to one theme slot and a wrong lookup shows up as a different number. The
 * tests build an InstallDialog by hand, append its parts, apply the theme and then read the
 * layout.colours arrays back from the dialog's own tables. Colours set beforehand must survive,
 * and theme slots put to kColourNotSet exercise the fallbacks.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/installer.h"

namespace {

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kGrey = 0xFF808080;

// Opaque alpha with n in the low bits: colour(1) is 0xFF000001. An n of 255 would equal kRed, so
// the small slot numbers used here can't be mistaken for the named constants.
uint32_t colour(int n) {
  return 0xFF000000u | static_cast<uint32_t>(n);
}

class ThemeDefaults : public ::testing::Test {
 protected:
  // Theme slot i holds colour(i + 1), unless listed as unset.
  void theme(std::initializer_list<int> unset = {}) {
    // Rewrites the whole theme, so a second theme() call in one test also fills the gaps the first
    // one left.
    for (int i = 0; i < ThemeColours::kCount; ++i) installer.themeColours.colours[i] = colour(i + 1);
    // The indices are zero-based, one below the number given to colour(): unsetting 15 removes
    // colour(16).
    for (int i : unset) installer.themeColours.colours[i] = kColourNotSet;
  }
  // Sets the kind alone. The colours keep their defaults, which count as unset and so may be
  // filled from the theme.
  static StaticElementDesc element(int kind) {
    StaticElementDesc e;
    e.kind = kind;
    return e;
  }
  Installer installer;
};

TEST_F(ThemeDefaults, StaticElementsByKind) {
  theme();
  InstallDialog dialog;
  dialog.foregroundColour = kRed;  // the description's own colour stays
  StaticElementDesc text = element(10);
  // Slot 0 is the background and slot 1 the foreground. With slot 1 preset, the first case shows
  // that filling works slot by slot: the background is still supplied while the green stays.
  text.layout.colours[1] = kGreen;
  dialog.staticElements.append(text);
  for (int kind : {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 99}) dialog.staticElements.append(element(kind));
  installer.applyThemeColours(dialog);
  EXPECT_EQ(dialog.backgroundColour, colour(1));  // DialogBackground
  EXPECT_EQ(dialog.foregroundColour, kRed);
  struct Case {
    // Position in staticElements, not the kind: kinds 10 to 20 sit at 0 to 10 and kind 99 at 11,
    // so the case with index 4 checks kind 14.
    int index;
    uint32_t background;
    uint32_t foreground;
  } cases[] = {
      {0, colour(1), kGreen},              // Text: the dialog's background, its own foreground
      {1, colour(1), kColourNotSet},       // Image
      {2, kColourNotSet, colour(20)},      // HLine: StaticElements
      {3, colour(3), kColourNotSet},       // RichEditText: ListBackground
      {4, colour(15), colour(14)},         // Progress
      {5, colour(3), colour(11)},          // List: ListBackground, ActiveText
      {6, colour(3), kColourNotSet},       // TaskLB
      {7, kColourNotSet, colour(20)},      // Border
      {8, colour(1), kColourNotSet},       // SlideShow
      {9, colour(3), kColourNotSet},       // HtmlEditText
      {10, colour(3), kColourNotSet},      // PlainEditText
      {11, kColourNotSet, kColourNotSet},  // another kind is left alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialog.staticElements[c.index].layout.colours[0], c.background) << c.index;
    EXPECT_EQ(dialog.staticElements[c.index].layout.colours[1], c.foreground) << c.index;
  }
}

TEST_F(ThemeDefaults, FieldsPaddedOrPlain) {
  theme();
  // Has to be set before applyThemeColours, which uses it to choose the check box look: slot 0
  // becomes colour(27) here, while the radio button gets the plain colour(17).
  installer.uiConfiguration.checkBoxVersion = 1;
  InstallDialog dialog;
  dialog.foregroundColour = kBlue;
  FieldDesc checkBox, radio, plain;
  checkBox.kind = 31;
  radio.kind = 32;  // radio buttons keep the plain look: their version is 0
  plain.kind = 36;
  // A preset slot between unset ones, to show that its neighbours are filled without touching it.
  plain.layout.colours[2] = kGrey;
  dialog.fields.append(checkBox);
  dialog.fields.append(radio);
  dialog.fields.append(plain);
  installer.applyThemeColours(dialog);
  const uint32_t* c = dialog.fields[0].layout.colours;
  EXPECT_EQ(c[0], colour(27));  // CheckBoxPadOff
  EXPECT_EQ(c[1], colour(25));  // CheckBoxTextOff
  EXPECT_EQ(c[2], colour(28));  // CheckBoxPadOn
  EXPECT_EQ(c[3], colour(26));  // CheckBoxTextOn
  EXPECT_EQ(c[4], colour(30));  // CheckBoxCheckMark
  EXPECT_EQ(c[5], colour(29));  // CheckBoxPadHovered
  // The padded look uses six slots, so the last two stay unset; the plain field below has a colour
  // in all eight.
  EXPECT_EQ(c[6], kColourNotSet);
  EXPECT_EQ(c[7], kColourNotSet);
  const uint32_t* p = dialog.fields[2].layout.colours;
  EXPECT_EQ(p[0], colour(17));  // FieldBackground
  EXPECT_EQ(p[1], kBlue);       // the label: the dialog's foreground while FieldForeground is set
  EXPECT_EQ(p[2], kGrey);
  EXPECT_EQ(p[3], colour(5));   // InputBoxText
  EXPECT_EQ(p[4], colour(7));   // ButtonsBackground
  EXPECT_EQ(p[5], colour(8));   // ButtonsText
  EXPECT_EQ(p[6], colour(19));  // InvalidFieldBackground
  EXPECT_EQ(p[7], colour(18));  // InvalidFieldForeground
  EXPECT_EQ(dialog.fields[1].layout.colours[0], colour(17));

  // Without FieldForeground and FieldBackground: ActiveText and the dialog's background.
  theme({15, 16});
  InstallDialog other;
  // Set before the call, so it isn't replaced by the theme's colour(1) and reaches the field as
  // green.
  other.backgroundColour = kGreen;
  other.fields.append(FieldDesc());
  installer.applyThemeColours(other);
  EXPECT_EQ(other.fields[0].layout.colours[0], kGreen);
  EXPECT_EQ(other.fields[0].layout.colours[1], colour(11));
}

TEST_F(ThemeDefaults, ButtonsOfBothVersions) {
  // Slots 9 and 8 would have held colour(10) and colour(9). Without them the active slots 3 and 2
  // repeat colour(8) and colour(7).
  theme({9, 8});  // no ActiveButtonsText nor ActiveButtonsBackground
  InstallDialog dialog;
  ButtonDesc plain, link;
  link.buttonFlags = ButtonDesc::kLinkStyle;
  dialog.buttons.append(plain);
  dialog.buttons.append(link);
  installer.applyThemeColours(dialog);
  const uint32_t* c = dialog.buttons[0].layout.colours;
  EXPECT_EQ(c[1], colour(8));  // ButtonsText
  EXPECT_EQ(c[0], colour(7));  // ButtonsBackground
  EXPECT_EQ(c[3], colour(8));  // the active foreground falls back to the foreground
  EXPECT_EQ(c[2], colour(7));
  EXPECT_EQ(dialog.buttons[1].layout.colours[1], colour(6));  // LinkButtons

  theme();
  // Under version 1 a kDefault button takes colour(21) to colour(24), where the standard one takes
  // colour(7) to colour(10).
  installer.uiConfiguration.dialogButtonsVersion = 1;
  InstallDialog styled;
  ButtonDesc standard, byDefault, exit, exitWithColour;
  byDefault.buttonFlags = ButtonDesc::kDefault;
  // This style flag makes slot 0 come from InactiveText, colour(12), in place of colour(7). The
  // twin with a preset red shows that the description still wins.
  exit.layout.styleFlags = 2;
  exitWithColour.layout.styleFlags = 2;
  exitWithColour.layout.colours[0] = kRed;
  for (const ButtonDesc& b : {standard, byDefault, exit, exitWithColour}) styled.buttons.append(b);
  installer.applyThemeColours(styled);
  const uint32_t* s = styled.buttons[0].layout.colours;
  EXPECT_EQ(s[1], colour(8));
  EXPECT_EQ(s[0], colour(7));
  EXPECT_EQ(s[3], colour(10));  // ActiveButtonsText
  EXPECT_EQ(s[2], colour(9));   // ActiveButtonsBackground
  const uint32_t* d = styled.buttons[1].layout.colours;
  EXPECT_EQ(d[1], colour(22));  // DefaultButtonText
  EXPECT_EQ(d[0], colour(21));
  EXPECT_EQ(d[3], colour(24));
  EXPECT_EQ(d[2], colour(23));
  EXPECT_EQ(styled.buttons[2].layout.colours[0], colour(12));  // InactiveText for a title-bar button
  EXPECT_EQ(styled.buttons[3].layout.colours[0], kRed);
}

TEST_F(ThemeDefaults, SubDialogsAndUnsetSlots) {
  theme({0, 1});  // DialogBackground and DialogForeground unset
  InstallDialog main;
  main.kindFlags = InstallDialog::kHasSubDialogs;
  InstallDialog sub;
  // An element of kind 11 takes a background, so its slot 0 shows whether the theme got down to
  // the elements of a sub-dialog.
  sub.staticElements.append(element(11));
  main.subDialogs.append(sub);
  installer.applyThemeColours(main);
  EXPECT_EQ(main.backgroundColour, kColourNotSet);
  EXPECT_EQ(main.subDialogs[0].staticElements[0].layout.colours[0], kColourNotSet);

  theme();
  // The same dialog goes through twice. The first call left its background slots unset, so the
  // second may still fill them.
  installer.applyThemeColours(main);
  EXPECT_EQ(main.subDialogs[0].backgroundColour, colour(1));
  EXPECT_EQ(main.subDialogs[0].staticElements[0].layout.colours[0], colour(1));
}

}  // namespace

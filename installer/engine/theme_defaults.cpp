// The colours a dialog record leaves unset, filled once from the colour theme so
// that the window front end draws every element with a definite colour. A colour
// the description gives is never changed.
#include "engine/installer.h"

namespace {

// The values are positions in the theme's colour array, so they must not be renumbered. Position
// 12 has no name here.
enum ThemeSlot {
  kDialogBackground = 0,
  kDialogForeground = 1,
  kListBackground = 2,
  kInputBoxBackground = 3,
  kInputBoxText = 4,
  kLinkButtons = 5,
  kButtonsBackground = 6,
  kButtonsText = 7,
  kActiveButtonsBackground = 8,
  kActiveButtonsText = 9,
  kActiveText = 10,
  kInactiveText = 11,
  kProgressBarForeground = 13,
  kProgressBarBackground = 14,
  kFieldForeground = 15,
  kFieldBackground = 16,
  kInvalidFieldForeground = 17,
  kInvalidFieldBackground = 18,
  kStaticElements = 19,
  kDefaultButtonBackground = 20,
  kDefaultButtonText = 21,
  kDefaultActiveButtonBackground = 22,
  kDefaultActiveButtonText = 23,
  kCheckBoxTextOff = 24,
  kCheckBoxTextOn = 25,
  kCheckBoxPadOff = 26,
  kCheckBoxPadOn = 27,
  kCheckBoxPadHovered = 28,
  kCheckBoxCheckMark = 29,
};

// Replaces a colour only while it is unset. The first fill that supplies a set colour therefore
// wins, and the order of calls on one colour matters.
void fill(uint32_t& colour, uint32_t source) {
  if (colour == kColourNotSet) colour = source;
}

}  // namespace

void Installer::applyThemeColours(InstallDialog& dialog) {
  const uint32_t* theme = themeColours.colours;
  auto isSet = [theme](int slot) { return theme[slot] != kColourNotSet; };
  // The dialog's own colours come first because texts, images and fields below fall back on them.
  fill(dialog.backgroundColour, theme[kDialogBackground]);
  fill(dialog.foregroundColour, theme[kDialogForeground]);
  // Each sub-dialog is filled from the theme in its own right and takes nothing from the dialog
  // around it.
  if (dialog.kindFlags & InstallDialog::kHasSubDialogs)
    for (InstallDialog& sub : dialog.subDialogs) applyThemeColours(sub);

  for (StaticElementDesc& element : dialog.staticElements) {
    // In these elements index 0 is used for the background and index 1 for the foreground. Kinds
    // that fill only one of them leave the other as it was.
    uint32_t* c = element.layout.colours;
    switch (element.kind) {
      case 10:  // Text
        fill(c[1], theme[kActiveText]);
        fill(c[0], dialog.backgroundColour);
        break;
      case 11:  // Image
      case 18:  // SlideShow
        fill(c[0], dialog.backgroundColour);
        break;
      case 12:  // HLine
      case 17:  // Border
        fill(c[1], theme[kStaticElements]);
        break;
      case 13:  // RichEditText
      case 16:  // TaskLB
      case 19:  // HtmlEditText
      case 20:  // PlainEditText
        fill(c[0], theme[kListBackground]);
        break;
      case 14:  // Progress
        fill(c[1], theme[kProgressBarForeground]);
        fill(c[0], theme[kProgressBarBackground]);
        break;
      case 15:  // List
        fill(c[1], theme[kActiveText]);
        fill(c[0], theme[kListBackground]);
        break;
      default:
        break;
    }
  }

  const DialogStyleSettings* style = getUIConfiguration();
  for (FieldDesc& field : dialog.fields) {
    uint32_t* c = field.layout.colours;
    // Kinds 31 and 32 use a different colour layout when their style version is 1: index 2 then
    // holds the pad's "on" colour, not the input box background. The continue below keeps the
    // ordinary layout from being mixed in. Without a style the ordinary layout applies.
    bool padded = style && ((field.kind == 31 && style->checkBoxVersion == 1) ||
                            (field.kind == 32 && style->radioButtonVersion == 1));
    if (padded) {
      fill(c[0], theme[kCheckBoxPadOff]);
      fill(c[1], theme[kCheckBoxTextOff]);
      fill(c[2], theme[kCheckBoxPadOn]);
      fill(c[3], theme[kCheckBoxTextOn]);
      fill(c[4], theme[kCheckBoxCheckMark]);
      fill(c[5], theme[kCheckBoxPadHovered]);
      continue;
    }
    // A field without a theme background of its own blends into the dialog.
    fill(c[0], isSet(kFieldBackground) ? theme[kFieldBackground] : dialog.backgroundColour);
    // The label takes the dialog's foreground when the theme sets a field foreground,
    // else the active text colour; the field foreground itself is not used.
    fill(c[1], isSet(kFieldForeground) ? dialog.foregroundColour : theme[kActiveText]);
    fill(c[2], theme[kInputBoxBackground]);
    fill(c[3], theme[kInputBoxText]);
    fill(c[4], theme[kButtonsBackground]);
    fill(c[5], theme[kButtonsText]);
    fill(c[6], theme[kInvalidFieldBackground]);
    fill(c[7], theme[kInvalidFieldForeground]);
  }

  for (ButtonDesc& button : dialog.buttons) {
    uint32_t* c = button.layout.colours;
    if (style && style->dialogButtonsVersion == 1) {
      bool isDefault = (button.buttonFlags & ButtonDesc::kDefault) != 0;
      fill(c[1], theme[isDefault ? kDefaultButtonText : kButtonsText]);
      // This must be noted before the fill, after which a colour from the description and one from
      // the theme look alike. Only a background the description left open is then replaced by the
      // inactive text colour, when one of the style bits 2, 4 or 8 is set.
      bool backgroundUnset = c[0] == kColourNotSet;
      fill(c[0], theme[isDefault ? kDefaultButtonBackground : kButtonsBackground]);
      if (backgroundUnset && (button.layout.styleFlags & (2 | 4 | 8))) c[0] = theme[kInactiveText];
      fill(c[3], theme[isDefault ? kDefaultActiveButtonText : kActiveButtonsText]);
      fill(c[2], theme[isDefault ? kDefaultActiveButtonBackground : kActiveButtonsBackground]);
    } else {
      fill(c[1], theme[(button.buttonFlags & ButtonDesc::kLinkStyle) ? kLinkButtons : kButtonsText]);
      fill(c[0], theme[kButtonsBackground]);
      // The normal colours are filled first because the active ones fall back on them. A button
      // whose description gives only a red text keeps red while active if the theme has no active
      // text colour.
      fill(c[3], isSet(kActiveButtonsText) ? theme[kActiveButtonsText] : c[1]);
      fill(c[2], isSet(kActiveButtonsBackground) ? theme[kActiveButtonsBackground] : c[0]);
    }
  }
}

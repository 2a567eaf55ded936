// "color-picker" and "color-picker-srgb": the colour picker opened on a linear blue with
// two recent colours, its fields linear fractions or sRGB 8-bit values.
#include <QWidget>

#include "ui/tesmor_color_picker.h"
#include "ui_shot.h"

namespace {

QWidget* openPicker(int colorSpace, int range, const QString& title) {
  TesmorColorPicker::lastColorSpaceIndex = colorSpace;
  TesmorColorPicker::lastRangeIndex = range;
  TesmorColorPicker::recentColors = {QColor::fromRgbF(0.8, 0.3, 0.05), QColor::fromRgbF(0.18, 0.18, 0.18)};
  auto* picker = new TesmorColorPicker(QColor::fromRgbF(0.2140, 0.5, 0.9));
  // Nothing here takes the focus back; the picture's owner deletes it.
  picker->ignoreFocusLoss = true;
  picker->setWindowTitle(title);
  return picker;
}

}  // namespace

UISHOT("color-picker",
       "the colour picker on linear (0.2140, 0.5, 0.9), linear fractions, two recent colours") {
  (void)context;
  return openPicker(0, 0, QStringLiteral("Colour picker"));
}

UISHOT("color-picker-srgb", "the same picker showing sRGB (display) values as 0 - 255") {
  (void)context;
  return openPicker(1, 1, QStringLiteral("Colour picker, sRGB 0 - 255"));
}

/*
 * Keeps the swatch's style sheet in step with its colour, whether that is set from outside or by
 * the picker a click opens; setColor returns early on equal values, so a listener that sets the
 * same colour again starts no loop.
 */
#include "ui/tesmor_color_button.h"

#include "ui/color_conversion.h"
#include "ui/place_popup_beside.h"
#include "ui/tesmor_color_picker.h"

TesmorColorButton::TesmorColorButton(QWidget* parent) : QPushButton(parent) {
  setMinimumSize(20, 20);
  setMaximumSize(20, 20);
  resize(20, 20);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QPushButton::clicked, this, &TesmorColorButton::onClicked);
}

void TesmorColorButton::setColor(const QColor& c) {
  if (sameColorValues(c, color)) return;
  color = c;
  emit colorChanged(c);
  // name() leaves out the alpha; half the height of 20 is radius 10, a full circle.
  setStyleSheet(QStringLiteral("QPushButton { outline: none; background-color: %1; border-radius: %2 } "
                               "QPushButton:!hover { border: 0; }")
                    .arg(linearToSrgbColor(c).name())
                    .arg(height() / 2));
}

void TesmorColorButton::onClicked() {
  auto* picker = new TesmorColorPicker(color, this);
  connect(picker, &TesmorColorPicker::colorChanged, this, &TesmorColorButton::setColor);
  picker->show();
  picker->activateWindow();
  placePopupBeside(picker, this);
}

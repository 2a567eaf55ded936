// What the light editor's page builders and refreshes share: its spin boxes, combo boxes
// selected by item data, writes that happen only on a change with signals blocked, and the
// degree conversions of the angles it shows.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QSignalBlocker>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <initializer_list>
#include <utility>

#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_spin_box.h"

namespace lighteditor {

// Angles are stored in radians with this single-precision pi.
constexpr float kPi = 3.1415927f;
inline double toDegrees(float radians) {
  return double(radians / kPi * 180.0f);
}
inline float toRadians(double degrees) {
  return float(degrees) / 180.0f * kPi;
}

// A spin box of the editor: 3 decimals, at least 60 wide.
TesmorDoubleSpinBox* newSpin(double minimum, double maximum, double step, const QString& suffix = QString());
// Shows a value at construction; a right click restores it.
void showInitial(TesmorDoubleSpinBox* spin, double value);
// A combo box with (text, stored value) items.
TesmorComboBox* newCombo(std::initializer_list<std::pair<const char*, int>> items);

// Writes with signals blocked, only when the control shows something else; null
// controls are skipped.
void setCheckedQuietly(QCheckBox* box, bool on);
void setValueQuietly(TesmorDoubleSpinBox* spin, double value);
void setValueQuietly(TesmorIntSpinBox* spin, int value);
void selectDataQuietly(TesmorComboBox* combo, int value);
void setEnabledIfChanged(QWidget* widget, bool on);
// The stored value of the combo's current item.
int currentData(const TesmorComboBox* combo);

}  // namespace lighteditor

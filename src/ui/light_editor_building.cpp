/*
 * Creates the controls of a light editor and writes to them without the write passing for a user's
 * edit. The two builders return widgets without a parent, so the caller's layout takes them over.
 * The quiet setters compare first and write only a different value under a QSignalBlocker, so a
 * refresh does not trigger the handlers connected to the control.
 */
#include "ui/light_editor_building.h"

#include "ui/panel_building.h"

namespace lighteditor {

TesmorDoubleSpinBox* newSpin(double minimum, double maximum, double step, const QString& suffix) {
  auto* spin = new TesmorDoubleSpinBox;
  spin->setDecimals(3);
  spin->setRange(minimum, maximum);
  spin->setSingleStep(step);
  spin->setSuffix(suffix);
  spin->setMinimumWidth(60);
  return spin;
}

void showInitial(TesmorDoubleSpinBox* spin, double value) {
  const QSignalBlocker blocker(spin);
  spin->setValue(value);
  // Read back after the spin box has clamped and rounded the value: with three decimals 0.12345 is
  // remembered as 0.123, which the box can show again.
  spin->defaultValue = spin->value();
}

TesmorComboBox* newCombo(std::initializer_list<std::pair<const char*, int>> items) {
  auto* combo = new TesmorComboBox;
  for (const auto& [text, value] : items) combo->addItem(panel::tr(text), value);
  return combo;
}

void setCheckedQuietly(QCheckBox* box, bool on) {
  if (!box || box->isChecked() == on) return;
  const QSignalBlocker blocker(box);
  box->setChecked(on);
}

void setValueQuietly(TesmorDoubleSpinBox* spin, double value) {
  if (!spin || spin->value() == value) return;
  const QSignalBlocker blocker(spin);
  spin->setValue(value);
}

void setValueQuietly(TesmorIntSpinBox* spin, int value) {
  if (!spin || spin->value() == value) return;
  const QSignalBlocker blocker(spin);
  spin->setValue(value);
}

void selectDataQuietly(TesmorComboBox* combo, int value) {
  if (!combo) return;
  const int index = combo->findData(value);
  // findData gives -1 for a value that no item carries; the combo then keeps its current item.
  if (index < 0 || index == combo->currentIndex()) return;
  const QSignalBlocker blocker(combo);
  combo->setCurrentIndex(index);
}

void setEnabledIfChanged(QWidget* widget, bool on) {
  // Its own state, not the parents': a hidden section may sit in a disabled page.
  if (widget && widget->testAttribute(Qt::WA_Disabled) == on) widget->setEnabled(on);
}

int currentData(const TesmorComboBox* combo) {
  return combo->currentData().toInt();
}

}  // namespace lighteditor

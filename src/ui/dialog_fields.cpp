/*
 * Places a label and its control in a grid row, and writes to controls through one shared template
 * that skips equal values and mutes the control's signals.
 */
#include "ui/dialog_fields.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

namespace {

template <typename Control, typename Value, typename Getter, typename Setter>
void writeIfChanged(Control* control, Value value, Getter get, Setter set) {
  // Equality is exact for doubles too: a box that rounded 0.333 to 0.33 is written again on the
  // next call with 0.333.
  if ((control->*get)() == value) return;
  // Signals are blocked for this write alone; the blocker restores the earlier state on return.
  const QSignalBlocker blocker(control);
  (control->*set)(value);
}

}  // namespace

QLabel* addLabelledField(QGridLayout* grid, int row, int column, const QString& text, QWidget* control) {
  auto* label = new QLabel(text, grid->parentWidget());
  grid->addWidget(label, row, column, 1, 1, Qt::AlignLeft);
  grid->addWidget(control, row, column + 1, 1, 2, Qt::AlignRight);
  return label;
}

void setValueQuietly(QSpinBox* box, int value) {
  writeIfChanged(box, value, &QSpinBox::value, &QSpinBox::setValue);
}

void setValueQuietly(QDoubleSpinBox* box, double value) {
  writeIfChanged(box, value, &QDoubleSpinBox::value, &QDoubleSpinBox::setValue);
}

void setCheckedQuietly(QAbstractButton* button, bool checked) {
  writeIfChanged(button, checked, &QAbstractButton::isChecked, &QAbstractButton::setChecked);
}

void setCurrentIndexQuietly(QComboBox* combo, int index) {
  writeIfChanged(combo, index, &QComboBox::currentIndex, &QComboBox::setCurrentIndex);
}

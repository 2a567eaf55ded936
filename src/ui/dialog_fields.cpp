#include "ui/dialog_fields.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

QLabel* addLabelledField(QGridLayout* grid, int row, int column, const QString& text, QWidget* control) {
  auto* label = new QLabel(text, grid->parentWidget());
  grid->addWidget(label, row, column, 1, 1, Qt::AlignLeft);
  grid->addWidget(control, row, column + 1, 1, 2, Qt::AlignRight);
  return label;
}

void setValueQuietly(QSpinBox* box, int value) {
  if (box->value() == value) return;
  const QSignalBlocker blocker(box);
  box->setValue(value);
}

void setValueQuietly(QDoubleSpinBox* box, double value) {
  if (box->value() == value) return;
  const QSignalBlocker blocker(box);
  box->setValue(value);
}

void setCheckedQuietly(QAbstractButton* button, bool checked) {
  if (button->isChecked() == checked) return;
  const QSignalBlocker blocker(button);
  button->setChecked(checked);
}

void setCurrentIndexQuietly(QComboBox* combo, int index) {
  if (combo->currentIndex() == index) return;
  const QSignalBlocker blocker(combo);
  combo->setCurrentIndex(index);
}

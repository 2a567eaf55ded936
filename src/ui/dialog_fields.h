// What the dialogs built in code share: a label and its control placed in a grid row, and
// control writes that happen only on a change and never reach the control's own slots
// (loading a dialog from the settings is not an edit).
#pragma once

class QAbstractButton;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QSpinBox;
class QString;
class QWidget;

// The label at (row, column) aligned left, the control at (row, column + 1) over two
// columns aligned right. Returns the label, which the caller shows and hides with it.
QLabel* addLabelledField(QGridLayout* grid, int row, int column, const QString& text, QWidget* control);

void setValueQuietly(QSpinBox* box, int value);
void setValueQuietly(QDoubleSpinBox* box, double value);
void setCheckedQuietly(QAbstractButton* button, bool checked);
void setCurrentIndexQuietly(QComboBox* combo, int index);

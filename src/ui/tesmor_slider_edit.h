// A small slider above a tiny numeric field, with an optional caption left of the field.
// Dragging rewrites the field with three decimals, typing moves the slider, a right
// click on either puts the default back. Owners listen to the slider's valueChanged.
#pragma once

#include <QWidget>

class QLabel;
class TesmorLineEdit;
class TesmorSlider;

class TesmorSliderEdit : public QWidget {
  Q_OBJECT

 public:
  explicit TesmorSliderEdit(const QString& title, QWidget* parent = nullptr);

  // The value a right click restores, on the slider and in the field.
  void setDefaultValue(double d);

  TesmorSlider* slider = nullptr;
  TesmorLineEdit* edit = nullptr;
  // Null without a title.
  QLabel* caption = nullptr;
  // A typed text is being applied to the slider.
  bool editing = false;

 public slots:
  void onSliderChange(double value);
  void onEditChange(const QString& text);
};

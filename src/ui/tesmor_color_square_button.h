// A fixed-size square colour swatch: filled with its linear colour as the display shows
// it, or an empty frame crossed by a diagonal when it holds no colour. A left press
// reports the colour; the button never shows itself pressed.
#pragma once

#include <QColor>
#include <QPushButton>

class TesmorColorSquareButton : public QPushButton {
  Q_OBJECT

 public:
  TesmorColorSquareButton(QSize size, const QColor& color, QWidget* parent = nullptr);

  // Stores and shows another colour (an invalid one empties the swatch); reports nothing.
  void setColor(const QColor& color);

  QColor color;

 signals:
  void colorClicked(QColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

// The small round swatch of a colour setting. It holds a linear colour and shows it
// sRGB-encoded; without a border unless hovered.
#pragma once

#include <QColor>
#include <QPushButton>

class TesmorColorButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TesmorColorButton(QWidget* parent = nullptr);

  // Black with alpha 123 until the first setColor: no colour shown yet.
  QColor color{0, 0, 0, 123};

 public slots:
  // Stores, shows and reports a colour other than the current one.
  void setColor(const QColor& c);

 signals:
  void colorChanged(QColor color);
};

// The small round swatch of a colour setting. It holds a linear colour and shows it
// sRGB-encoded; without a border unless hovered. A click opens a colour picker beside
// it, whose every edit comes back through setColor at once.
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
  // Stores, shows and reports a colour whose values differ from the current one's (a
  // colour reached through HSV is the same colour).
  void setColor(const QColor& c);
  // Opens a fresh picker on the colour; the previous one has closed when focus left it.
  void onClicked();

 signals:
  void colorChanged(QColor color);
};

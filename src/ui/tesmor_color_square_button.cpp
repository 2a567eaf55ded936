/*
 * Paints a linear colour converted to sRGB, with an invalid colour standing for an empty swatch. A
 * press goes out as clicked, then as colorClicked if there is a colour to report.
 */
#include "ui/tesmor_color_square_button.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/color_conversion.h"
#include "ui/ui_palette.h"

TesmorColorSquareButton::TesmorColorSquareButton(QSize size, const QColor& color, QWidget* parent)
    : QPushButton(parent), color(color) {
  setMinimumSize(size);
  setMaximumSize(size);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TesmorColorSquareButton::setColor(const QColor& c) {
  if (c == color) return;
  color = c;
  update();
}

void TesmorColorSquareButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  if (color.isValid()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(linearToSrgbColor(color));
    // Without a pen the fill covers exactly width × height; the one-pixel outline below needs one
    // less each way.
    painter.drawRect(0, 0, width(), height());
    return;
  }
  painter.setPen(uiPalette().color(QPalette::Light));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(0, 0, width() - 1, height() - 1);
  painter.drawLine(0, height() - 1, width() - 1, 0);
}

// The button's own press handling is left out: no pressed look, no click on release.
void TesmorColorSquareButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Emitted by hand because QPushButton's press handler, which leads to clicked, is not called.
  emit clicked(false);
  if (color.isValid()) emit colorClicked(color);
}

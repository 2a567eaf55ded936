/*
 * Writes Qt values as short readable text, with strings quoted so that empty ones and stray spaces
 * show.
 */
#include "ui/testing/qt_printers.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <ostream>

void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '{';
  for (int i = 0; i < texts.size(); ++i) {
    if (i > 0) *out << ", ";
    PrintTo(texts[i], out);
  }
  *out << '}';
}

void PrintTo(const QPoint& point, std::ostream* out) {
  *out << '(' << point.x() << ", " << point.y() << ')';
}

void PrintTo(const QSize& size, std::ostream* out) {
  *out << size.width() << 'x' << size.height();
}

// Size comes first, then position: 30 wide and 20 high at (5, 7) prints as "30x20+5+7".
void PrintTo(const QRect& rect, std::ostream* out) {
  *out << rect.width() << 'x' << rect.height() << '+' << rect.x() << '+' << rect.y();
}

// Alpha leads, so opaque red prints as "#ffff0000" and differs visibly from a translucent one.
void PrintTo(const QColor& color, std::ostream* out) {
  *out << color.name(QColor::HexArgb).toStdString();
}

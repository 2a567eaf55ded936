// How GoogleTest prints Qt values in failure messages.
#pragma once

#include <iosfwd>

// These overloads sit in the global namespace beside the Qt classes, where GoogleTest finds them
// by argument-dependent lookup once a test includes this header.
class QColor;
class QPoint;
class QSize;
class QString;
class QStringList;
class QRect;

void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& texts, std::ostream* out);
void PrintTo(const QPoint& point, std::ostream* out);
void PrintTo(const QSize& size, std::ostream* out);
void PrintTo(const QRect& rect, std::ostream* out);
void PrintTo(const QColor& color, std::ostream* out);

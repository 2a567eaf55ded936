/*
 * Turns a QVariant into text by switching on its stored type; types without a case of their own go
 * through QString.
 */
#include "value_text.h"

#include <QColor>
#include <QSize>
#include <QString>

#include <charconv>

namespace {

// Call it with the value's own type: float 0.1f gives "0.1", but widened to double it would give
// "0.10000000149011612".
template <typename T>
std::string shortest(T value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating zero, so the end pointer sets the length.
  return std::string(text, result.ptr);
}

}  // namespace

std::string valueText(const QVariant& value) {
  switch (value.userType()) {
    case QMetaType::Bool:
      return value.toBool() ? "true" : "false";
    case QMetaType::Int:
      return std::to_string(value.toInt());
    case QMetaType::LongLong:
      return std::to_string(value.toLongLong());
    case QMetaType::Float:
      return shortest(value.toFloat());
    case QMetaType::Double:
      return shortest(value.toDouble());
    case QMetaType::QColor: {
      const QColor colour = value.value<QColor>();
      return std::to_string(colour.red()) + "," + std::to_string(colour.green()) + "," +
             std::to_string(colour.blue()) + "," + std::to_string(colour.alpha());
    }
    case QMetaType::QSize: {
      const QSize size = value.toSize();
      return std::to_string(size.width()) + "x" + std::to_string(size.height());
    }
    default:
      // A type that QVariant cannot convert to a string gives empty text.
      return value.toString().toStdString();
  }
}

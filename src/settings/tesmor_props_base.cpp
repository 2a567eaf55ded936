#include "settings/tesmor_props_base.h"

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSize>
#include <QVariant>

#include "settings/property_table.h"

namespace {

// Invokes a one-argument signal with a value of the type it declares.
template <typename T>
void emitWith(QObject* object, const QMetaMethod& signal, const char* typeName, const T& value) {
  signal.invoke(object, Qt::DirectConnection, QGenericArgument(typeName, &value));
}

// The re-emission of one property: the value passed as the type its variant holds.
void emitValue(QObject* object, const QMetaMethod& signal, const QVariant& value) {
  // A signal that takes another type (or more than the value) is left alone rather
  // than handed a value it would misread.
  if (signal.parameterCount() != 1 || signal.parameterType(0) != value.userType()) return;
  switch (value.userType()) {
    case QMetaType::Bool:
      return emitWith(object, signal, "bool", value.toBool());
    case QMetaType::Int:
      return emitWith(object, signal, "int", value.toInt());
    case QMetaType::UInt:
      return emitWith(object, signal, "unsigned", value.toUInt());
    case QMetaType::LongLong:
      return emitWith(object, signal, "long long", value.toLongLong());
    case QMetaType::ULongLong:
      return emitWith(object, signal, "unsigned long long", value.toULongLong());
    case QMetaType::Double:
      return emitWith(object, signal, "double", value.toDouble());
    case QMetaType::Float:
      return emitWith(object, signal, "float", value.toFloat());
    case QMetaType::QString:
      return emitWith(object, signal, "QString", value.toString());
    case QMetaType::QByteArray:
      return emitWith(object, signal, "QByteArray", value.toByteArray());
    case QMetaType::QSize:
      return emitWith(object, signal, "QSize", value.toSize());
    case QMetaType::QColor:
      return emitWith(object, signal, "QColor", value.value<QColor>());
    default:
      return;
  }
}

}  // namespace

TesmorPropsBase::TesmorPropsBase(QObject* parent) : TesmorPropsBase(parent, {}) {}

TesmorPropsBase::TesmorPropsBase(QObject* parent, std::span<const settings::PropertyInfo> properties)
    : QObject(parent),
      properties_(properties),
      titlePending_(properties.size(), true),
      updating_(properties.size(), false) {}

TesmorPropsBase::~TesmorPropsBase() = default;

QString TesmorPropsBase::titleOf(const char* key) const {
  return titles_.value(QString::fromUtf8(key));
}

void TesmorPropsBase::notifyAll() {
  // Restored rather than cleared, so that a pass started from a slot of another pass
  // does not end the outer one's flag early.
  const bool outerPass = refreshing_;
  refreshing_ = true;
  const QMetaObject* meta = metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    const QVariant value = property.read(this);
    if (!property.hasNotifySignal() || !value.isValid()) continue;
    emitValue(this, property.notifySignal(), value);
  }
  refreshing_ = outerPass;
}

bool TesmorPropsBase::isUpdating(int number) const {
  return number >= 0 && number < static_cast<int>(updating_.size()) && updating_[number];
}

bool TesmorPropsBase::isUpdating(const char* key) const {
  const QMetaObject* meta = metaObject();
  const int index = meta->indexOfProperty(key);
  return index >= 0 && isUpdating(index - meta->propertyOffset());
}

void TesmorPropsBase::registerTitle(int number) const {
  if (!titlePending_[number]) return;
  titlePending_[number] = false;
  const settings::PropertyInfo& info = properties_[number];
  const QString title = *info.title ? QCoreApplication::translate(info.className, info.title) : QString();
  titles_.insert(QString::fromUtf8(info.name), title);
}

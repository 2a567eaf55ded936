/*
 * Carries a saved camera through a Qt drag as a pointer inside a QVariant, not as bytes. A drag
 * source hands it over with setCamera; a drop target calls draggedCamera, which checks the format
 * and then reads through retrieveData. Both the offered format and the data come from the one
 * guarded pointer, so the format disappears together with the camera.
 */
#include "ui/tesmor_mime_data.h"

#include <QMetaType>
#include <QStringList>
#include <QVariant>

#include "settings/camera_config.h"

const QString TesmorMimeData::cameraMimeType = QStringLiteral("application/x-prosket-camera");

int TesmorMimeData::cameraMetaType() {
  // A function's static is made once, also when two threads ask first together.
  static const int type = qRegisterMetaType<CameraConfig*>("CameraConfig*");
  return type;
}

void TesmorMimeData::setCamera(CameraConfig* camera) {
  cameraMetaType();
  camera_ = camera;
}

bool TesmorMimeData::hasCamera(const QString& format) const {
  return format == cameraMimeType && !camera_.isNull();
}

bool TesmorMimeData::hasFormat(const QString& format) const {
  return hasCamera(format) || QMimeData::hasFormat(format);
}

QStringList TesmorMimeData::formats() const {
  QStringList list = QMimeData::formats();
  if (hasCamera(cameraMimeType)) list.append(cameraMimeType);
  return list;
}

QVariant TesmorMimeData::retrieveData(const QString& format, QVariant::Type type) const {
  // Made from the guarded pointer at each call, so a gone camera is never handed out.
  if (hasCamera(format)) return QVariant::fromValue<CameraConfig*>(camera_.data());
  return QMimeData::retrieveData(format, type);
}

CameraConfig* draggedCamera(const QMimeData* data) {
  // The cast gives null for a null pointer and for data of another class, such as a drag from
  // another process, so both end at the next line.
  const auto* own = qobject_cast<const TesmorMimeData*>(data);
  if (!own || !own->hasFormat(TesmorMimeData::cameraMimeType)) return nullptr;
  const QVariant value = own->retrieveData(TesmorMimeData::cameraMimeType, QVariant::Invalid);
  QObject* object = nullptr;
  if (value.userType() == TesmorMimeData::cameraMetaType()) {
    object = value.value<CameraConfig*>();
  } else if (value.canConvert<QObject*>()) {
    object = value.value<QObject*>();
  }
  return qobject_cast<CameraConfig*>(object);
}
